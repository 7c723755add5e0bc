// Writes a benchmark corpus of queued message files (server envelope, then
// the message) into a directory:
//   make_corpus <dir> <kind> <count>
// kind: small   single-part text/plain, about 4 KB
//       medium  multipart/alternative, quoted-printable plain part and an
//               HTML part, about 50 KB
//       large   multipart/mixed with a text part and a base64 attachment,
//               about 10 MB
//       longline one line of 200 MB, by turns in the body of a single-part
//               message, in a header, and in the HTML part of a
//               multipart/alternative message
// Files are named <kind>-<n>.msg. The content is deterministic.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

// Sixteen words, so random() % 16 picks each with equal chance, since a 32-bit draw from
// std::mt19937 divides evenly by 16. The accented words bring bytes above 126, which
// QuotedPrintableLine writes as =XX.
const char* kWords[] = {"mail", "server", "queue", "footer", "message", "domain",
                        "account", "settings", "report", "weekly", "team", "notice",
                        "délai", "équipe", "über", "naïve"};

// Appends words, each after one blank, until the text holds at least length bytes, so it can pass
// length by up to one word and its blank. Each call advances random, so the result depends on
// every draw made before it.
std::string Sentence(std::mt19937& random, size_t length)
{
    std::string text;
    while (text.size() < length) {
        if (!text.empty())
            text += ' ';
        text += kWords[random() % (sizeof kWords / sizeof *kWords)];
    }
    return text;
}

// Only the sender's number varies, n % 7, so seven senders repeat across the corpus: n = 9 gives
// sender2. The empty line ends the envelope before the message's headers.
std::string Envelope(int n)
{
    return "P I 12-12-2026 10:00:00 0000 ____ ____ <sender" + std::to_string(n % 7) +
           "@example.com>\n"
           "R W 12-12-2026 10:00:00 0000 ____ _FY_ <alice@example.com>\n"
           "R W 12-12-2026 10:00:00 0000 ____ _FY_ <bob@partner.example.org>\n"
           "\n";
}

// The header block is left open after content_type, which goes in as given, folding included.
// Callers add the closing empty line or further headers themselves.
std::string Headers(int n, const std::string& content_type)
{
    return "Received: from client.example.com ([192.0.2.10])\n"
           "        by mail.example.com with SMTP id " + std::to_string(100000 + n) + ";\n"
           "        Sat, 12 Dec 2026 10:00:00 +0000\n"
           "From: Sender <sender" + std::to_string(n % 7) + "@example.com>\n"
           "To: Alice <alice@example.com>, Bob <bob@partner.example.org>\n"
           "Subject: Benchmark message " + std::to_string(n) + "\n"
           "Date: Sat, 12 Dec 2026 10:00:00 +0000\n"
           "Message-ID: <bench" + std::to_string(n) + "@example.com>\n"
           "MIME-Version: 1.0\n"
           "Content-Type: " + content_type + "\n";
}

// Bytes 33 to 126 other than '=', and blanks, stay as they are; every other byte becomes =XX. A
// soft break, '=' and a newline, comes before any piece that would pass column 75, so no line
// passes 76 characters. At column 73 a piece =E9 (73 + 3 = 76) moves to a new line and leaves it
// at column 3.
std::string QuotedPrintableLine(const std::string& text)
{
    std::string out;
    size_t column = 0;
    for (unsigned char c : text) {
        std::string piece;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ') {
            piece = static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            piece = hex;
        }
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out + "\n";
}

// Lines of 70 bytes or more are added until the body reaches 3300 bytes. The body is 8-bit, so the
// accented words go in unencoded.
std::string Small(int n, std::mt19937& random)
{
    std::string body;
    while (body.size() < 3300)
        body += Sentence(random, 70) + "\n";
    return Envelope(n) + Headers(n, "text/plain; charset=\"utf-8\"") +
           "Content-Transfer-Encoding: 8bit\n\n" + body;
}

// The boundary carries n, so it differs for each message. The plain part grows by quoted-printable
// lines until its encoded text reaches 20000 bytes, and the HTML part grows by paragraphs until it
// reaches 25000. The Content-Type value is folded onto a second line that starts with a tab.
std::string Medium(int n, std::mt19937& random)
{
    const std::string boundary = "----=_Part_" + std::to_string(n) + "_bench";
    std::string plain, html = "<html><body>\n";
    while (plain.size() < 20000)
        plain += QuotedPrintableLine(Sentence(random, 120));
    while (html.size() < 25000)
        html += "<p>" + Sentence(random, 100) + "</p>\n";
    html += "</body></html>\n";
    return Envelope(n) +
           Headers(n, "multipart/alternative;\n\tboundary=\"" + boundary + "\"") + "\n" +
           "This is a multi-part message in MIME format.\n\n"
           "--" + boundary + "\n"
           "Content-Type: text/plain; charset=\"utf-8\"\n"
           "Content-Transfer-Encoding: quoted-printable\n\n" + plain + "\n"
           "--" + boundary + "\n"
           "Content-Type: text/html; charset=\"utf-8\"\n"
           "Content-Transfer-Encoding: 8bit\n\n" + html + "\n"
           "--" + boundary + "--\n";
}

// Random base64-alphabet characters, 76 to a line (19 groups of four, standing for 57 bytes), are
// added until the attachment reaches 10 MiB. That takes 136179 lines of 77 bytes, 10485783 bytes
// in all, which stays within the reserve, so the string never reallocates.
std::string Large(int n, std::mt19937& random)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string boundary = "----=_Mixed_" + std::to_string(n) + "_bench";
    std::string attachment;
    attachment.reserve(10 * 1024 * 1024 + 200000);
    while (attachment.size() < 10 * 1024 * 1024) {
        for (int i = 0; i < 76; ++i)
            attachment += kAlphabet[random() % 64];
        attachment += '\n';
    }
    return Envelope(n) + Headers(n, "multipart/mixed; boundary=\"" + boundary + "\"") + "\n" +
           "--" + boundary + "\n"
           "Content-Type: text/plain; charset=\"us-ascii\"\n\n" +
           Sentence(random, 400) + "\n\n"
           "--" + boundary + "\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\n"
           "Content-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\n\n" + attachment + "\n"
           "--" + boundary + "--\n";
}

// Writes the long-line message n straight to out: the line is never held.
void WriteLongLine(int n, std::mt19937& random, std::ostream& out)
{
    // The chunk, a sentence of 64 KiB or more plus a blank, is written again and again, the last
    // time cut to what is left. The line is therefore exactly 209715200 bytes, and one newline
    // ends it.
    constexpr size_t kLineSize = 200 * 1024 * 1024;
    const std::string chunk = Sentence(random, 64 * 1024) + " ";
    const auto line = [&] {
        for (size_t written = 0; written < kLineSize; written += chunk.size())
            out.write(chunk.data(),
                      static_cast<std::streamsize>(std::min(chunk.size(), kLineSize - written)));
        out << "\n";
    };
    const std::string boundary = "----=_Long_" + std::to_string(n) + "_bench";
    // n % 3 = 1 (n = 4, say) puts the line in an X-Long header; its newline and one more end the
    // header block before a short body.
    switch (n % 3) {
    case 0:
        out << Envelope(n) << Headers(n, "text/plain; charset=\"utf-8\"") << "\n";
        line();
        break;
    case 1:
        out << Envelope(n) << Headers(n, "text/plain; charset=\"utf-8\"") << "X-Long: ";
        line();
        out << "\n" << Sentence(random, 400) << "\n";
        break;
    default:
        out << Envelope(n) << Headers(n, "multipart/alternative; boundary=\"" + boundary + "\"") << "\n"
            << "--" << boundary << "\nContent-Type: text/plain; charset=\"utf-8\"\n\n"
            << Sentence(random, 400) << "\n--" << boundary
            << "\nContent-Type: text/html; charset=\"utf-8\"\n\n<p>";
        line();
        out << "--" << boundary << "--\n";
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: make_corpus <dir> small|medium|large|longline <count>\n";
        return 2;
    }
    const std::string dir = argv[1], kind = argv[2];
    const int count = std::atoi(argv[3]);
    // One generator, seeded once, feeds the messages in order. The same kind and count always give
    // the same files, and a smaller count gives the first files of a larger run.
    std::mt19937 random(12345);
    for (int n = 0; n < count; ++n) {
        const std::string path = dir + "/" + kind + "-" + std::to_string(n) + ".msg";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string text;
        if (kind == "longline")
            WriteLongLine(n, random, out);
        else if (kind == "small")
            text = Small(n, random);
        else if (kind == "medium")
            text = Medium(n, random);
        else if (kind == "large")
            text = Large(n, random);
        else {
            std::cerr << "make_corpus: unknown kind " << kind << "\n";
            return 2;
        }
        out << text;
        out.close();
        // For longline the text stays empty, because the message was already written. Checking
        // after close catches a file that could not be opened as well as a failed write, and the
        // run stops with 1.
        if (!out) {
            std::cerr << "make_corpus: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
