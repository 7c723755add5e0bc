// Line reading with stream positions for the MIME analysis and the
// composer, which must agree on the position after every line.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// Reads lines with zan::getline and answers the position after each one as
// the stream's tellg would, without asking the stream: tellg on a file
// stream asks the system every time. Only this reader may take input from
// the stream while it is in use. Not thread-safe; the stream is the caller's.
class PositionedLineReader {
public:
    explicit PositionedLineReader(std::istream& in) : m_in(in) {}

    // Reads one line as zan::getline does.
    std::istream& Read(std::string& line);
    // Reads the next piece of at most max characters of a line, as
    // zan::getline_piece does; true when the line ended with it.
    bool ReadPiece(std::string& piece, size_t max);

    // Goes back to a position this reader answered, at the start of a line.
    void Rewind(int64_t position);

    // The characters already buffered that the next reads will take first
    // (zan::BufferedInput), and taking count of them at once.
    std::string_view Buffered() const;
    void Skip(size_t count);

    // What in.tellg() would answer now, with the same effect: once the
    // stream is not good it is -1 and failbit is set. Asks the stream itself
    // only the first time (and every time it cannot tell a position).
    int64_t Position();

private:
    std::istream& m_in;
    std::streamoff m_taken = 0; // characters consumed through this reader
    std::streamoff m_start = -1; // the stream's position when the reader began, once known
    bool m_inLine = false;       // a piece of the current line was read, not its end
};
