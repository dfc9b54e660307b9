// The trace lines written while a TraceLines object lives, for the tests of the controls and the page host.
#pragma once

#include <string>
#include <vector>

#include "common/debug.h"

class TraceLines {
 public:
  TraceLines() {
    Lines().clear();
    debug_enable = 1;
    debug_all = DBG_LOW;
    g_debugOutput = [](unsigned, const char* text) { Lines().push_back(text); };
  }
  ~TraceLines() {
    g_debugOutput = nullptr;
    debug_enable = 0;
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // The lines that hold part.
  static std::vector<std::string> With(const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  static size_t Count(const std::string& part) { return With(part).size(); }
};
