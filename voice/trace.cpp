// Voice engine trace: sink selection, the "trace.txt" writer with rollover, and line scrambling.
#include "voice/trace.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "platform/fs.h"

namespace {

// Fixed key of the line scrambling; any 31 characters will do, readers only need the same key.
constexpr char kScrambleKey[] = "Sonra-engine/trace~Tessaly*2005";
// Scramble wraps the key position modulo kKeyLength, so a key of any other length would read past
// its end or leave key characters unused.
static_assert(sizeof(kScrambleKey) - 1 == TraceFileSink::kKeyLength, "key must be 31 characters");

// Each form takes the clock reading, the milliseconds since the previous written line and the
// formatted message, in that order. kTraceApiCall has no form here because Print builds that line
// itself.
const char* PrefixForm(int level) {
  switch (level) {
    case kTraceInfo: return "INFO     (%lu |%5lu): %s";
    case kTraceWarning: return "WARNING  (%lu |%5lu): %s";
    case kTraceError: return "ERROR    (%lu |%5lu): %s";
    case kTraceCritical: return "CRITICAL (%lu |%5lu): %s";
    case kTraceMemory: return "MEMORY   (%lu |%5lu): %s";
    case kTraceTimer: return "TIMER    (%lu |%5lu): %s";
    case kTraceStream: return "STREAM   (%lu |%5lu): %s";
    default: return "UNKNOWN  (%lu |%5lu): %s";  // no caller passes a level outside the eight bits
  }
}

// Number of values a format names ("%%" names none).
int NamedValues(const char* format) {
  int n = 0;
  // Counts every '%' not followed by another '%', so "%d of %d%%" names 2 values. A lone '%' at
  // the very end also counts as one.
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++n;
  }
  return n;
}

// Formats the caller's format with the values that are present; text beyond the line limit is cut. A value
// the format names is passed even when it is -1, so a real -1 is printed rather than read from nowhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void FormatMessage(char* out, size_t size, const char* format, int a, int b) {
  // A null format yields an empty message, which still produces a prefixed line if its level
  // passes the mask.
  if (!format) {
    out[0] = '\0';
    return;
  }
  // The value count decides how many of a and b snprintf receives, so the format never reads a
  // value that was not passed.
  const int named = NamedValues(format);
  if (named == 0)
    snprintf(out, size, format);
  else if (named == 1)
    snprintf(out, size, format, a);
  else if (named == 2)
    snprintf(out, size, format, a, b);
  else
    snprintf(out, size, "%s", format);  // more values than a line carries: the text as it stands
}
#pragma GCC diagnostic pop

}  // namespace

// Milliseconds of the monotonic clock cut to 32 bits, so the reading wraps after about 49.7 days.
// The unsigned subtraction in Print keeps deltas correct across the wrap.
uint32_t TraceSystemClock() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TraceFileSink::TraceFileSink(const TraceManager& manager, std::string path)
    : manager_(manager), path_(std::move(path)) {}

TraceFileSink::~TraceFileSink() { Close(); }

// Only a sink that did open goes back to state 0 and reopens on its next line. A sink whose open
// failed stays at -1 and keeps dropping lines.
void TraceFileSink::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) fclose(file_);
  file_ = nullptr;
  if (openState_ > 0) openState_ = 0;
}

const char* TraceFileSink::Key() { return kScrambleKey; }

// Each character is XORed with the key character at *pos. A result from 0 to 31, or a negative one
// from a high-bit character, is written as byte 1 followed by 127 minus the result. A result of
// 127 is written as byte 2 followed by the plain character. Any other result is written as is, so
// the output never exceeds twice the input.
int TraceFileSink::Scramble(const char* line, int length, int* pos, unsigned char* out) {
  int n = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // For example, key byte 0x41 and text byte 0x42 give 3, which is written as 1 then 124.
    const int8_t x = static_cast<int8_t>(static_cast<unsigned char>(kScrambleKey[*pos]) ^ c);
    if (x <= 31) {
      out[n++] = 1;
      out[n++] = static_cast<unsigned char>(127 - x);
    } else if (x == 127) {
      out[n++] = 2;
      out[n++] = c;
    } else {
      out[n++] = static_cast<unsigned char>(x);
    }
    *pos = (*pos + 1) % kKeyLength;
  }
  return n;
}

bool TraceFileSink::Open() {
  // "w+" truncates, so every open, including a rollover, starts the same path empty.
  file_ = plat::OpenRegularStream(path_, "w+");
  return file_ != nullptr;
}

void TraceFileSink::WriteLine(const char* text) {
  const int length = static_cast<int>(strlen(text));
  // Scrambled output is capped at kMaxLine characters, and the buffer holds two bytes per
  // character plus room to spare. It is not flushed, unlike the plain path.
  if (manager_.GetScramble() == 1) {
    unsigned char out[2 * kMaxLine + 2];
    const int n = Scramble(text, length > kMaxLine ? kMaxLine : length, &scramblePos_, out);
    fwrite(out, 1, static_cast<size_t>(n), file_);
    fputc('\n', file_);
  } else {
    fputs(text, file_);
    fputc('\n', file_);
    fflush(file_);
  }
}

// Date and time are always written plain. The build line goes through WriteLine, so it is
// scrambled when scrambling is on.
void TraceFileSink::WriteHeader(bool withBuild) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[64];
  char clock[32];
  strftime(date, sizeof date, "%b %d, %Y", &local);
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  fprintf(file_, "Date: %s\n", date);
  fprintf(file_, "Time: %s\n\n", clock);
  if (withBuild) {
    char build[kMaxLine + 1];
    snprintf(build, sizeof build, "Build info: %s", kBuildStamp);
    WriteLine(build);
  }
  fflush(file_);
}

// The lock covers opening, rollover and the counters, so lines from several threads keep lines_,
// lastLine_ and the key position consistent.
void TraceFileSink::Print(int level, const char* format, int a, int b) {
  std::lock_guard<std::mutex> guard(lock_);
  if (openState_ == -1) return;
  if (openState_ == 0) {
    if (!Open()) {
      openState_ = -1;
      return;
    }
    scramblePos_ = 0;
    WriteHeader(true);
    ++openState_;
    lastApiCall_ = lastLine_ = manager_.Now();
    lines_ = 0;
  } else if (lines_ >= kRolloverLines) {
    // A fresh file after every 200000 lines keeps the trace bounded on long runs.
    fclose(file_);
    if (!Open()) {
      openState_ = -1;
      return;
    }
    scramblePos_ = 0;
    WriteHeader(false);
    lines_ = 0;
  }

  char message[kMaxLine + 1];
  FormatMessage(message, sizeof message, format, a, b);
  // The message is formatted before the mask check. A masked-out line changes neither lines_ nor
  // lastLine_, so the next delta spans it.
  if ((level & manager_.GetLevelMask()) == 0) return;

  const uint32_t now = manager_.Now();
  const uint32_t delta = now - lastLine_;
  lastLine_ = now;
  ++lines_;

  char line[kMaxLine + 1];
  if (level == kTraceApiCall) {
    // The sleep figure is the milliseconds since the previous API-call line, not since the
    // previous line of any level.
    snprintf(line, sizeof line, "APICALL   sleep(%i); %s", static_cast<int>(now - lastApiCall_), message);
    lastApiCall_ = now;
  } else {
    snprintf(line, sizeof line, PrefixForm(level), static_cast<unsigned long>(now),
             static_cast<unsigned long>(delta), message);
  }
  WriteLine(line);
}

// The file sink keeps only a reference to this manager, reading the mask, scramble switch and
// clock from it on each line.
TraceManager::TraceManager(std::string path) : file_(*this, std::move(path)) {}

TraceManager::~TraceManager() { mode_ = kTraceModeNone; }

// The mode is read on every call, so switching it redirects later lines without touching an open
// file.
TraceSink* TraceManager::GetSink() {
  if (mode_.load() == kTraceModeFile) return &file_;
  return &null_;
}

TraceManager& EngineTraceManager() {
  // Constructed on first use and shared by every caller for the life of the program.
  static TraceManager manager;
  return manager;
}

TraceSink* EngineTrace() { return EngineTraceManager().GetSink(); }

// max limits the characters read from text, so the result can be up to twice max long; for
// example, "50%" gives "50%%". A null text gives an empty string.
std::string TraceLiteral(const char* text, size_t max) {
  std::string out;
  for (size_t i = 0; text && i < max && text[i] != '\0'; ++i) {
    if (text[i] == '%') out += '%';
    out += text[i];
  }
  return out;
}
