// Micro benchmarks of the pieces on the filter's main road, each beside its
// baseline: data-set text against nlohmann-json on the same tree, DataSet
// handles against std::shared_ptr, and the MIME walk and quoted-printable
// encoding in bytes per second. The long-token parses have no baseline: their
// time must grow with the token's length, not with its square.
//   build-bench/bench/micro_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mime.h"
#include "app/quoted_printable.h"
#include "cgp/data/dataset.h"
#include "foundation/base64.h"

namespace {

// --- One tree, two notations ---

// Something like a server's account settings: per account a dictionary of
// bare and quoted strings, a list of aliases, a list of rules (arrays of
// arrays), a nested dictionary and a small data block.
struct Trees {
    cgp::DataSet dataSet{3};
    nlohmann::json json = nlohmann::json::object();
    std::string dataSetText;
    std::string jsonText;
};

// Both trees are built once, on the first call, and the pointer is never freed. Each of the 2000
// accounts gets the same keys and values in both trees, except Photo. Each tree is printed once
// here, so the parse benchmarks time parsing alone.
const Trees& SettingsTrees()
{
    static const Trees* trees = [] {
        auto* t = new Trees;
        constexpr int kAccounts = 2000;
        for (int a = 0; a < kAccounts; ++a) {
            const std::string id = std::to_string(a);
            cgp::DataSet account(3);
            nlohmann::json jaccount = nlohmann::json::object();
            // One key and value go into both trees at once. Password holds quotes and backslashes,
            // and Comment holds a newline and a tab, so both printers have escapes to write.
            auto set = [&](const std::string& key, const std::string& value) {
                account->map[key] = cgp::DataSet(value);
                jaccount[key] = value;
            };
            set("RealName", "User Number " + id);
            set("Password", "pw" + id + "\"quoted\\\"");
            set("MaxAccountSize", "100M");
            set("Language", "English");
            set("AccessModes", "All");
            set("Comment", "Line one\nline two\ttabbed");

            cgp::DataSet aliases(2);
            nlohmann::json jaliases = nlohmann::json::array();
            for (int i = 0; i < 4; ++i) {
                const std::string alias = "alias" + std::to_string(i) + "_" + id;
                aliases->items.push_back(cgp::DataSet(alias));
                jaliases.push_back(alias);
            }
            account->map["Aliases"] = aliases;
            jaccount["Aliases"] = jaliases;

            cgp::DataSet rules(2);
            nlohmann::json jrules = nlohmann::json::array();
            for (int r = 0; r < 2; ++r) {
                cgp::DataSet rule(2);
                nlohmann::json jrule = nlohmann::json::array();
                for (const std::string& word : {std::to_string(r + 1), std::string("Rule ") + id,
                                                std::string("Header Field"), std::string("is not")}) {
                    rule->items.push_back(cgp::DataSet(word));
                    jrule.push_back(word);
                }
                rules->items.push_back(rule);
                jrules.push_back(jrule);
            }
            account->map["Rules"] = rules;
            jaccount["Rules"] = jrules;

            cgp::DataSet prefs(3);
            nlohmann::json jprefs = nlohmann::json::object();
            for (const char* key : {"Frame", "TimeZone", "Skin", "DateFormat"}) {
                prefs->map[key] = cgp::DataSet(std::string(key) + "-value");
                jprefs[key] = std::string(key) + "-value";
            }
            account->map["Prefs"] = prefs;
            jaccount["Prefs"] = jprefs;

            cgp::DataSet photo(4);
            // The value is forty-eight copies of the account number's low byte: account 300 gives
            // bytes of value 44 (300 & 0xFF). Forty-eight bytes are 16 groups of three, so the
            // base64 text in the JSON tree is 64 characters with no padding.
            photo->value = std::string(48, static_cast<char>(a & 0xFF));
            account->map["Photo"] = photo;
            // JSON has no bytes: the same data as its base64 text.
            jaccount["Photo"] = zan::base64::Encode(photo->value, false);

            t->dataSet->map["user" + id] = account;
            t->json["user" + id] = jaccount;
        }
        t->dataSetText = cgp::DataSet::ToString(t->dataSet, false);
        t->jsonText = t->json.dump();
        return t;
    }();
    return *trees;
}

void DataSetParse(benchmark::State& state)
{
    const std::string& text = SettingsTrees().dataSetText;
    for (auto _ : state) {
        cgp::DataSet tree = cgp::DataSet::Parse(text);
        benchmark::DoNotOptimize(tree.get());
    }
    // Throughput counts the source text once per iteration, so each figure is in bytes of its own
    // notation.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DataSetParse)->Unit(benchmark::kMillisecond);

void JsonParse(benchmark::State& state)
{
    const std::string& text = SettingsTrees().jsonText;
    for (auto _ : state) {
        nlohmann::json tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonParse)->Unit(benchmark::kMillisecond);

void DataSetPrint(benchmark::State& state)
{
    const Trees& trees = SettingsTrees();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = cgp::DataSet::ToString(trees.dataSet, false);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(DataSetPrint)->Unit(benchmark::kMillisecond);

void JsonPrint(benchmark::State& state)
{
    const Trees& trees = SettingsTrees();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = trees.json.dump();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(JsonPrint)->Unit(benchmark::kMillisecond);

// --- One long token: a CLI reply with a huge string or data block ---

constexpr size_t kLongTokenBytes = size_t(16) << 20;

// One token is parsed per iteration, and a null result means it did not parse. Once the benchmark
// is marked failed, the loop must end. With a linear parse, bytes per second stay level as the
// token grows.
void DataSetParseLongToken(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        cgp::DataSet value = cgp::DataSet::Parse(text);
        if (value->IsNull()) {
            state.SkipWithError("the long token did not parse");
            break;
        }
        benchmark::DoNotOptimize(value.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DataSetParseLongString(benchmark::State& state)
{
    // 16777216 bytes of 'x' plus two quotes make 16777218 bytes.
    DataSetParseLongToken(state, "\"" + std::string(kLongTokenBytes, 'x') + "\"");
}
BENCHMARK(DataSetParseLongString)->Unit(benchmark::kMillisecond);

// A block of 16 MB of bytes, as one line of base64.
void DataSetParseLongDataBlock(benchmark::State& state)
{
    // 16777216 bytes are 5592405 groups of three with one byte over. The base64 text is therefore
    // 5592406 groups, 22369624 characters ending in two padding signs.
    DataSetParseLongToken(
        state, "[" + zan::base64::Encode(std::string(kLongTokenBytes, 'Z'), false) + "]");
}
BENCHMARK(DataSetParseLongDataBlock)->Unit(benchmark::kMillisecond);

// --- Handles: copy and release of one shared node ---

void DataSetHandleCopy(benchmark::State& state)
{
    // Never freed, so the node outlives every thread. Each iteration copies the handle and
    // releases it at the iteration's end. With 8 threads all of them work on the same node, and
    // real time is reported because they run at once.
    static const cgp::DataSet* shared = new cgp::DataSet("shared");
    for (auto _ : state) {
        cgp::DataSet copy(*shared);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DataSetHandleCopy)->Threads(1)->Threads(8)->UseRealTime();

void SharedPtrCopy(benchmark::State& state)
{
    // The same measure for std::shared_ptr, whose copy and release update an atomic reference
    // count.
    static const auto* shared = new std::shared_ptr<std::string>(std::make_shared<std::string>("shared"));
    for (auto _ : state) {
        std::shared_ptr<std::string> copy(*shared);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SharedPtrCopy)->Threads(1)->Threads(8)->UseRealTime();

// --- MIME walk and quoted-printable encoding ---

// Deterministic pseudo-random bytes, so every run measures the same input.
struct Noise {
    // Each step multiplies and adds modulo 2^32 by unsigned wrap-around. Next drops the low 8
    // bits, which cycle fastest in a generator of this form, and returns at most 24 bits. Every
    // Noise starts from the same state.
    uint32_t state = 12345;
    uint32_t Next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
};

// Readable text with some Latin-1 letters, "=" signs and trailing blanks:
// what a quoted-printable encoder has to deal with.
std::string Prose(size_t size)
{
    // A line breaks once it passes a limit of 60 to 89 characters, drawn anew at each word. One
    // break in four leaves a blank before the newline. As each call starts a fresh Noise, a
    // shorter text is a prefix of a longer one.
    static const char* const words[] = {"the", "message", "footer", "caf\xE9", "na\xEFve", "=",
                                        "signature", "mail", "server", "r\xE9sum\xE9", "and", "of"};
    Noise noise;
    std::string text;
    size_t line = 0;
    while (text.size() < size) {
        const std::string word = words[noise.Next() % std::size(words)];
        text += word;
        line += word.size();
        if (line > 60 + noise.Next() % 30) {
            text += noise.Next() % 4 == 0 ? " \n" : "\n";
            line = 0;
        } else {
            text += ' ';
            ++line;
        }
    }
    return text;
}

// The HTML part wraps each line of the prose in a paragraph, trailing blanks included, because
// getline drops only the newline.
std::string AlternativeMessage()
{
    std::string m = "From: Sender <sender@example.com>\nTo: rcpt@example.org\nSubject: Bench\n"
                     "MIME-Version: 1.0\n"
                     "Content-Type: multipart/alternative; boundary=\"==alt==\"\n\n"
                     "--==alt==\nContent-Type: text/plain; charset=iso-8859-1\n"
                     "Content-Transfer-Encoding: quoted-printable\n\n";
    m += EncodeQuotedPrintable(Prose(20000));
    m += "\n--==alt==\nContent-Type: text/html; charset=iso-8859-1\n\n<html><body>\n";
    const std::string prose = Prose(28000);
    std::istringstream lines(prose);
    std::string line;
    while (std::getline(lines, line))
        m += "<p>" + line + "</p>\n";
    m += "</body></html>\n--==alt==--\n";
    return m;
}

std::string AttachmentMessage()
{
    std::string m = "From: sender@example.com\nTo: rcpt@example.org\nSubject: Attachment\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"==mix==\"\n\n"
                    "--==mix==\nContent-Type: text/plain\n\nSee the attachment.\n"
                    "--==mix==\nContent-Type: application/octet-stream\n"
                    "Content-Transfer-Encoding: base64\n"
                    "Content-Disposition: attachment; filename=\"data.bin\"\n\n";
    // Each of the 16384 lines encodes 57 fresh bytes as 76 characters plus a newline, 1261568
    // bytes in all. Each byte is bits 8 to 15 of the state.
    Noise noise;
    std::string bytes(57, '\0');
    for (int line = 0; line < 16384; ++line) { // about 1.2 MB of base64 lines
        for (char& c : bytes)
            c = static_cast<char>(noise.Next());
        m += zan::base64::Encode(bytes, false) + "\n";
    }
    m += "--==mix==--\n";
    return m;
}

// The walk reads a real file, as the filter does.
class MessageFile {
public:
    explicit MessageFile(const std::string& content)
    {
        // The process id and the object's address keep the paths of live files apart. The
        // temporary stream closes at the end of its statement, so the file is complete before the
        // walk opens it.
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        m_path = std::string(dir) + "/micro_bench_" + std::to_string(getpid()) + "_"
            + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".msg";
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~MessageFile() { std::remove(m_path.c_str()); }
    // Copying is deleted, so only one object removes the file.
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void MimeWalk(benchmark::State& state, const std::string& content)
{
    // The file is written and opened once; only the walks are timed.
    const MessageFile file(content);
    std::ifstream in(file.Path(), std::ios::binary);
    PartsByType parts;
    for (auto _ : state) {
        // The previous walk read to the end and may have set the fail flag, which would make seekg
        // fail. Clearing the flags first lets every walk start at byte 0.
        in.clear();
        in.seekg(0);
        benchmark::DoNotOptimize(AnalyseParts(in, parts));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

void MimeWalkAlternative(benchmark::State& state)
{
    MimeWalk(state, AlternativeMessage());
}
BENCHMARK(MimeWalkAlternative);

void MimeWalkAttachment(benchmark::State& state)
{
    MimeWalk(state, AttachmentMessage());
}
BENCHMARK(MimeWalkAttachment)->Unit(benchmark::kMillisecond);

void QuotedPrintableEncode(benchmark::State& state)
{
    // Bytes per second count the 64 KiB of input, not the encoded output.
    const zan::string text = Prose(64 * 1024);
    for (auto _ : state) {
        const zan::string encoded = EncodeQuotedPrintable(text);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(QuotedPrintableEncode);

} // namespace

// Supplies main, which runs the benchmarks and reads options such as --benchmark_filter.
BENCHMARK_MAIN();
