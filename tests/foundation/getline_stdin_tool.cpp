// Reads standard input with zan::getline and echoes each line as "[line]".
#include "foundation/string.h"

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    std::string line;
    while (zan::getline(std::cin, line)) {
        std::printf("[%s]\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
