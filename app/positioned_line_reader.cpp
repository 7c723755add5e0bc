/*
 * Implements the reader by counting the characters taken through it and adding that count to a
 * start position learned from the stream once, so each position costs no tellg. Read, ReadPiece
 * and Skip add to the count; Rewind sets the start and resets the count.
 */
#include "app/positioned_line_reader.h"

#include "foundation/string.h"

std::istream& PositionedLineReader::Read(std::string& line)
{
    return zan::getline(m_in, line, m_taken);
}

bool PositionedLineReader::ReadPiece(std::string& piece, size_t max)
{
    const bool ended = zan::getline_piece(m_in, piece, max, m_inLine, m_taken);
    m_inLine = !ended;
    return ended;
}

void PositionedLineReader::Rewind(int64_t position)
{
    // Clearing first lets seekg act after the end of the input was reached.
    m_in.clear();
    m_in.seekg(position);
    m_start = position;
    m_taken = 0;
    m_inLine = false;
}

std::string_view PositionedLineReader::Buffered() const
{
    return zan::BufferedInput(m_in);
}

void PositionedLineReader::Skip(size_t count)
{
    zan::SkipBufferedInput(m_in, count);
    m_taken += static_cast<std::streamoff>(count);
}

int64_t PositionedLineReader::Position()
{
    if (!m_in.good()) {
        m_in.setstate(std::ios::failbit);
        return -1;
    }
    if (m_start < 0) {
        const std::streamoff now = m_in.tellg();
        if (now < 0)
            return -1;
        // For example, tellg answering 500 after 20 characters were taken gives a start of 480.
        m_start = now - m_taken;
    }
    return static_cast<int64_t>(m_start + m_taken);
}
