#pragma once
// Runs a program to its end with a bounded wait, capturing what it prints.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace brindle::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it had to be killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `env` entries replace or add to the current environment; an empty value removes the variable.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace brindle::testing
