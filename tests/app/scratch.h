// Helpers of the footer filter's tests: the shared scratch directory and
// whole-file reads, and whole-file writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cgp/temp_dir.h"

using zan_test::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Lays out what the filter run as a child process needs: in base (the
// server's base directory) "Settings/Main.settings" naming the main domain
// Example.Test and an empty "Queue/"; in program_dir a link "quillmate" to
// the built filter and the footers of tests/data/app/e2e (no settings file).
// Both paths end in "/".
inline void LayOutFilter(const std::string& base, const std::string& program_dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(base + "Settings");
    fs::create_directories(base + "Queue");
    fs::create_directories(program_dir);
    fs::create_symlink(TEST_BINARY_DIR "/app/quillmate", program_dir + "quillmate");
    fs::copy(TEST_DATA_DIR "/app/e2e/footers", program_dir);
    WriteFile(base + "Settings/Main.settings", "{ DomainName = Example.Test; }");
}
