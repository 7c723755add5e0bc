// The filter's settings file "quillmate.settings": a data-set dictionary
// beside the program file, holding the CLI password enciphered with a key
// built into the program.
#pragma once

#include <string>

#include "cgp/data/dataset.h"
#include "foundation/des_cipher.h"
#include "foundation/string.h"

inline constexpr const char* kSettingsFileName = "quillmate.settings";

// The cipher's key text: 24 bytes, so that each of the three triple-DES
// keys is made from 8 of them and no byte is left out.
const std::string& SettingsKeyText();

// The stored form of a password: enciphered, then base64.
zan::string StorePassword(const zan::des_cipher& cipher, const zan::string& password);
// The password from its stored form; false when the text decodes to nothing
// that can be deciphered.
bool ReadStoredPassword(const zan::des_cipher& cipher, const std::string& stored,
                        zan::string& password);

// Writes the settings in the data-set pretty form to path, readable by its
// owner only, replacing an earlier file only once the new one is complete.
// False with error set, and any earlier file left as it was, on failure.
bool WriteSettingsFile(const cgp::DataSet& settings, const zan::string& path, std::string& error);
