// Helpers of the footer filter's tests: the shared scratch directory and
// whole-file reads, and whole-file writes.
#pragma once

#include <fstream>
#include <string>

#include "tests/cgp/temp_dir.h"

using zan_test::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
