// Parses a missing file and strings in every mode, then copies its standard
// input to standard output: the input must arrive whole.
#include <iostream>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"

int main()
{
    bool missing_file = cgp::FileParser::ParseFile("/nonexistent/parser/input", 2);
    bool missing_load = !cgp::DataSet::LoadFromFile("/nonexistent/parser/input")->IsNull();
    bool page = cgp::FileParser::ParseString("", 0);
    bool data = cgp::FileParser::ParseString("x", 2);
    std::cout << "parsed: " << missing_file << " " << missing_load << " " << page << " " << data
              << "\n";
    std::cout << std::cin.rdbuf();
    return 0;
}
