// The entry every platesep program shares: main (wmain on Windows, which
// hands the command line over as UTF-16) turns the command line into UTF-8
// words and calls the program's own runProgram, whose result is the exit
// status. Each program defines runProgram once.
#pragma once

#include <string>
#include <vector>

// `arguments` holds the program name first, as typed, then the words.
int runProgram(const std::vector<std::string>& arguments);
