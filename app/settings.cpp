/*
 * Stores the CLI password enciphered and then base64-encoded, reads it back, and writes the
 * settings file. The file is written to a temporary file beside its path, flushed to disk, and
 * then renamed over the path. On any failure the temporary file is unlinked.
 */
#include "app/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "foundation/base64.h"

const std::string& SettingsKeyText()
{
    static const std::string key = "qM7#Zt!rw9pL$eV2xQ@4hN&k";
    return key;
}

zan::string StorePassword(const zan::des_cipher& cipher, const zan::string& password)
{
    return zan::base64::Encode(cipher.Encrypt(password));
}

bool ReadStoredPassword(const zan::des_cipher& cipher, const std::string& stored,
                        zan::string& password)
{
    const std::string bytes = zan::base64::Decode(stored);
    // Undecodable or empty stored text gives no bytes; it is refused before the cipher sees it.
    if (bytes.empty())
        return false;
    try {
        password = cipher.Decrypt(bytes);
    } catch (const std::out_of_range&) {
        return false;
    }
    return true;
}

bool WriteSettingsFile(const cgp::DataSet& settings, const zan::string& path, std::string& error)
{
    // mkstemp fills in the six X's; staying in path's directory lets rename replace the file in
    // one step.
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600: the password never lies in a
    // file others can read, not even for a moment.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string text = cgp::DataSet::ToString(settings, true);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size()
        && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    // fclose may overwrite errno, so the write's own failure reason is kept for the error text.
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    error = std::strerror(!written ? savedErrno : errno);
    ::unlink(temporary.c_str());
    return false;
}
