// Settings store of the messaging library: option values kept in memory and one file per option.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pellico/engine.h"
#include "platform/fs.h"

using namespace pellico;

namespace {
// Kind decides where LoadSettings puts a value: STRING entries go to the strings map, built from
// defText, while INT and BOOL entries both go to the ints map, built from defInt.
enum Kind { INT, BOOL, STRING };
// One row of kOptions; name is both the option's label and its file name in the config folder, and
// only the default field that matches kind is read.
struct Option {
  int id;
  const char* name;
  Kind kind;
  int defInt;
  const char* defText;
};
// Defaults for the servers point at the local test services.
const Option kOptions[] = {
    {0, "AutoConnect", INT, 0, nullptr},      {1, "IdleTimeout", INT, 0, nullptr},
    {2, "AutoPlay", BOOL, 1, nullptr},        {3, "AudioDelivery", BOOL, 1, nullptr},
    {4, "AlertMode", INT, 0, nullptr},        {5, "Username", STRING, 0, ""},
    {6, "Password", STRING, 0, ""},           {7, "Language", INT, 1, nullptr},
    {8, "ServerIp", STRING, 0, "127.0.0.1"},  {9, "Port", INT, 9999, nullptr},
    {10, "showBlocked", BOOL, 1, nullptr},    {11, "ServerPicureIp", STRING, 0, "127.0.0.1"},
    {12, "PicturePort", INT, 7777, nullptr},  {13, "SavePassword", BOOL, 1, nullptr},
    {14, "ConnectOptions", STRING, 0, ""},    {1000, "MessageId", INT, 0, nullptr},
    {1001, "Version", INT, 1, nullptr},       {1002, "GroupMode", BOOL, 1, nullptr},
    {1003, "SortMode", BOOL, 1, nullptr},     {1004, "ThreadCounter", INT, 0, nullptr},
};
// LoadSettings writes this to the "Version" file and compares it with the stored one; on a
// mismatch the files of ids 0..12 and 14 are deleted, so those options fall back to defaults,
// while SavePassword (13) and the 1000+ entries keep their files.
constexpr int kCurrentVersion = 1;

// Linear scan; nullptr for an id not in the table. The id-based setters dereference the result
// without a check, which holds because every id that SettableString and SettableInt accept appears
// in kOptions.
const Option* Find(int id) {
  for (const auto& o : kOptions)
    if (o.id == id) return &o;
  return nullptr;
}

// Only these string ids can be set by id; any other is logged and ignored.
bool SettableString(int id) { return id == 5 || id == 6 || id == 8 || id == 11 || id == 14; }
// Ids that the id-based int setter and getter accept; Version (1001) is not among them, so it is
// neither set nor read through the id calls even though LoadSettings stores it.
bool SettableInt(int id) {
  switch (id) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 9: case 10: case 12: case 13:
    case 1000: case 1002: case 1003: case 1004:
      return true;
    default:
      return false;
  }
}

// Builds a record from a pointer and a length. For n of 0 the fresh record is returned without
// data. Longer texts are cut to 65535 bytes (70000 bytes keep their first 65535). When the data
// cannot be allocated, a record of length 0 is returned rather than null.
Utf8_t* MakeUtf8(const char* p, size_t n) {
  Utf8_t* u = CKxCore::Utf8NewM();
  if (!u || n == 0) return u;
  u->len = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  CKxCore::Utf8AllocDataM(u);
  if (!u->data) {
    u->len = 0;
    return u;
  }
  memcpy(u->data, p, u->len);
  return u;
}

// A name used as a file name must stay inside the config folder.
bool SafeName(const char* name) {
  // Null and empty names are refused, and so are names with a slash in either direction and the
  // names "." and "..", so the name stays a single component of the path.
  if (!name || !*name) return false;
  if (strchr(name, '/') || strchr(name, '\\')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}
}  // namespace

// ints and strings are keyed by option id; the strings map owns its records, which the destructor
// frees. lastReturned holds the record GetSettingsString last handed out, until the next call
// replaces it.
struct CKxCoreSettings::Values {
  std::map<int, int> ints;
  std::map<int, Utf8_t*> strings;
  Utf8_t* lastReturned = nullptr;

  ~Values() {
    for (auto& s : strings) CKxCore::Utf8Free(s.second);
    CKxCore::Utf8Free(lastReturned);
  }
};

// calloc hands out zeroed memory, so any member of CKxCoreSettings that the constructor does not
// set starts at zero; a failed allocation throws bad_alloc, as a plain new would.
void* CKxCoreSettings::operator new(size_t size) {
  void* p = calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* CKxCoreSettings::operator new[](size_t size) {
  void* p = calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}
// Matches the calloc in operator new.
void CKxCoreSettings::operator delete(void* p) { free(p); }
void CKxCoreSettings::operator delete[](void* p) { free(p); }

// Every option is loaded from disk right away, so the engine and its platform must be ready before
// a settings object is built.
CKxCoreSettings::CKxCoreSettings(CKxCore* core, CKxEngine* engine)
    : m_values(new Values), m_core(core), m_engine(engine) {
  LoadSettings();
}

CKxCoreSettings::~CKxCoreSettings() { delete m_values; }

static std::string OptionPath(CKxEngine* e, const char* name) { return e->PathIn("config", name); }

// A write held back during a tick is preferred to the disk, so a counter changed in this tick
// reads back with its new value. The 70000-byte cap leaves room for a 65535-byte str16 and its
// length. Returns false for a refused name, a missing file, or bytes that do not parse.
static bool ReadOptionFile(CKxEngine* e, const char* name, std::string* out) {
  std::vector<uint8_t> b;
  if (!SafeName(name)) return false;
  if (const std::vector<uint8_t>* held = e->HeldOptionWrite(OptionPath(e, name))) {
    b = *held;
  } else if (!e->Platform().ReadFile(OptionPath(e, name), b, 70000)) {
    return false;
  }
  Reader r(b.data(), b.size());
  *out = r.str16();
  return r.ok();
}

// Each value is stored as one str16 record; Password is written as a secret file, readable by its
// owner only. Failures are only logged.
static void WriteOptionFile(CKxEngine* e, const char* name, const std::string& value) {
  if (!SafeName(name)) return;
  Writer w;
  w.str16(value);
  std::string path = OptionPath(e, name);
  const bool secret = strcasecmp(name, "Password") == 0;
  // The counters change with every message: rewritten whole, but not synced to the disk each time, and
  // in a tick once at its end.
  if (strcasecmp(name, "MessageId") == 0 || strcasecmp(name, "ThreadCounter") == 0) {
    // While the engine holds option writes, the bytes stay in memory and are written at the end of
    // the tick.
    if (e->HoldsOptionWrites()) {
      e->HoldOptionWrite(path, std::move(w.buf()));
      return;
    }
    // A one-file batch without sync: the file is whole after a kill, but a crash of the system may
    // leave the old value.
    std::vector<KxPlatform::FileWrite> files(1);
    files[0].path = path;
    files[0].bytes = std::move(w.buf());
    e->Platform().WriteFiles(files, false);
    if (!files[0].ok) e->Log("ERROR writing file %s %d", path.c_str(), files[0].error);
    return;
  }
  // errno is read after WriteFile fails.
  if (!e->Platform().WriteFile(path, w.buf(), secret)) e->Log("ERROR writing file %s %d", path.c_str(), errno);
}

void CKxCoreSettings::LoadSettings() {
  // Rewrites a kill cut short (the counters' above all, rewritten with every message) leave their temporary
  // files; those whose writer is gone go before anything is read.
  if (m_engine->Platform().FilesOn()) plat::RemoveStaleTempFiles(OptionPath(m_engine, "."));
  // A missing or unreadable Version file counts as a mismatch, so a new config folder also runs
  // the delete step, which removes nothing.
  std::string v;
  if (!ReadOptionFile(m_engine, "Version", &v) || atoi(v.c_str()) != kCurrentVersion) {
    m_engine->Log("VERSION SETTING DIFFERENT");
    for (const auto& o : kOptions)
      if (o.id <= 12 || o.id == 14) m_engine->Platform().Remove(OptionPath(m_engine, o.name));
    WriteOptionFile(m_engine, "Version", std::to_string(kCurrentVersion));
  }
  // Every option in the table gets a value: a stored file wins, otherwise the default. The earlier
  // string is freed first, so a second load replaces entries rather than leaking them.
  for (const auto& o : kOptions) {
    bool stored = ReadOptionFile(m_engine, o.name, &v);
    if (o.kind == STRING) {
      CKxCore::Utf8Free(m_values->strings[o.id]);
      m_values->strings[o.id] = stored ? MakeUtf8(v.data(), v.size()) : MakeUtf8(o.defText, strlen(o.defText));
    } else if (stored) {
      // atoi gives 0 for text that is not a number.
      m_values->ints[o.id] = atoi(v.c_str());
    } else if (o.id == KX_OPT_MESSAGE_ID) {
      // A missing message id starts at a random value from 1 to 32766: Rand gives 0..32767, %
      // 32766 gives 0..32765, then + 1; for example 32767 gives 1 % and so 2.
      m_values->ints[o.id] = (m_engine->Platform().Rand() % 32766) + 1;
    } else {
      m_values->ints[o.id] = o.defInt;
    }
  }
  // Forced in memory whatever the file held.
  m_values->ints[KX_OPT_VERSION] = kCurrentVersion;
}

// The value is copied, so the caller keeps its own record; null stores an empty record. The
// password is always kept in memory, but it reaches the disk only while SavePassword is on.
void CKxCoreSettings::SetSettingsString(int id, Utf8_t* value) {
  if (!SettableString(id)) {
    m_engine->Log("MERVANE: Unknown string option %d", id);
    return;
  }
  Utf8_t* copy = value ? CKxCore::Utf8CopyM(value) : CKxCore::Utf8NewM();
  CKxCore::Utf8Free(m_values->strings[id]);
  m_values->strings[id] = copy;
  if (id == KX_OPT_PASSWORD && !GetSettingsBoolean(KX_OPT_SAVE_PASSWORD)) return;
  // A copy that failed to allocate writes an empty text.
  std::string text = copy && copy->data ? std::string(copy->data, copy->len) : std::string();
  WriteOptionFile(m_engine, Find(id)->name, text);
}

// Takes ownership: the value is copied and then freed.
void CKxCoreSettings::SetSettingsString_Free(int id, Utf8_t* value) {
  SetSettingsString(id, value);
  CKxCore::Utf8Free(value);
}

// Memory first, then the file. Turning SavePassword off also deletes the stored password; later
// password sets then skip the disk.
void CKxCoreSettings::SetSettingsInt(int id, int value) {
  if (!SettableInt(id)) {
    m_engine->Log("SET: Unknown int option %d", id);
    return;
  }
  m_values->ints[id] = value;
  WriteOptionFile(m_engine, Find(id)->name, std::to_string(value));
  if (id == KX_OPT_SAVE_PASSWORD && value == 0) m_engine->Platform().Remove(OptionPath(m_engine, "Password"));
}

// Stored as the int given; any nonzero byte reads back as true.
void CKxCoreSettings::SetSettingsBoolean(int id, unsigned char value) { SetSettingsInt(id, value); }

// The returned record belongs to the store and stays valid only until the next GetSettingsString
// call or the store's destruction; GetSettingsStringM returns a copy the caller frees.
Utf8_t* CKxCoreSettings::GetSettingsString(int id) {
  CKxCore::Utf8Free(m_values->lastReturned);
  m_values->lastReturned = GetSettingsStringM(id);
  return m_values->lastReturned;
}

Utf8_t* CKxCoreSettings::GetSettingsStringM(int id) {
  // After LoadSettings the map holds every STRING option, so only ids that are not strings miss.
  auto it = m_values->strings.find(id);
  if (it == m_values->strings.end()) {
    m_engine->Log("MERVANE: Unknown string option %d", id);
    return nullptr;
  }
  return it->second ? CKxCore::Utf8CopyM(it->second) : CKxCore::Utf8NewM();
}

// Ids it refuses give 0; each accepted id was filled by LoadSettings, so operator[] finds an
// existing entry.
int CKxCoreSettings::GetSettingsInt(int id) {
  if (!SettableInt(id)) {
    m_engine->Log("GET: Unknown int option %d", id);
    return 0;
  }
  return m_values->ints[id];
}

unsigned char CKxCoreSettings::GetSettingsBoolean(int id) { return GetSettingsInt(id) != 0; }

const char* CKxCoreSettings::GetOptionName(int id) {
  const Option* o = Find(id);
  return o ? o->name : "Unknown option";
}

// The name-based calls work on the files only: they skip the settable checks and the in-memory
// values, so writing a tabled option by name changes what is read by id only after the next load.
void CKxCoreSettings::SetSettingsString(const char* name, Utf8_t* value) {
  WriteOptionFile(m_engine, name, value && value->data ? std::string(value->data, value->len) : std::string());
}

void CKxCoreSettings::SetSettingsInt(const char* name, int value) {
  WriteOptionFile(m_engine, name, std::to_string(value));
}

void CKxCoreSettings::SetSettingsBoolean(const char* name, unsigned char value) { SetSettingsInt(name, value); }

// A missing or unreadable file gives 0; the text is cut to 255 bytes before atoi.
int CKxCoreSettings::GetSettingsInt(const char* name) {
  std::string v;
  if (!ReadOptionFile(m_engine, name, &v)) return 0;
  if (v.size() > 255) v.resize(255);
  return atoi(v.c_str());
}

unsigned char CKxCoreSettings::GetSettingsBoolean(const char* name) { return GetSettingsInt(name) != 0; }

// Null when the file is missing or unreadable; the caller frees the record.
Utf8_t* CKxCoreSettings::GetSettingsStringM(const char* name) {
  std::string v;
  if (!ReadOptionFile(m_engine, name, &v)) return nullptr;
  return MakeUtf8(v.data(), v.size());
}

// A held write counts as existing even before it reaches the disk.
unsigned char CKxCoreSettings::SettingsExists(const char* name) {
  return SafeName(name) && (m_engine->HeldOptionWrite(OptionPath(m_engine, name)) ||
                            m_engine->Platform().Exists(OptionPath(m_engine, name)));
}
