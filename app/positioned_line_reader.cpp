#include "app/positioned_line_reader.h"

#include "foundation/string.h"

std::istream& PositionedLineReader::Read(std::string& line)
{
    return zan::getline(m_in, line, m_taken);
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
        m_start = now - m_taken;
    }
    return static_cast<int64_t>(m_start + m_taken);
}
