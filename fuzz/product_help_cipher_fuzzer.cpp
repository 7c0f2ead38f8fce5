// The enciphered-value decoder on arbitrary stored text and cipher settings, and
// the round trip of a value through encipher and decipher.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "settings/IniFile.h"
#include "settings/ProductHelpCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const settings::TProductHelpCipherSettings defaults = settings::DefaultProductHelpCipherSettings();
    settings::TProductHelpCipherSettings cipher = defaults;
    if (input.ConsumeBool()) {
        cipher.KeyFrame = input.ConsumeRandomLengthString(16);
        cipher.FoldedWord = input.ConsumeRandomLengthString(8);
        cipher.FoldedWordReplacement = input.ConsumeRandomLengthString(8);
        cipher.KeyRotation = input.ConsumeIntegral<int>();
        if (input.ConsumeBool()) cipher.Alphabet = input.ConsumeRandomLengthString(70);
    }
    const std::string productId = input.ConsumeRandomLengthString(40);
    const std::string value = input.ConsumeRandomLengthString(256);
    const std::string stored = input.ConsumeRemainingBytesAsString();

    settings::DecipherProductHelp(stored, productId, cipher);
    settings::DecodeBase64Lenient(stored);
    settings::UnpackSixBitDigits(stored, cipher.Alphabet);

    const std::string sealed = settings::EncipherProductHelp(value, productId, cipher);
    if (!sealed.empty()) {
        // What the decoder refuses is only text that is not valid UTF-8.
        const std::string back = settings::DecipherProductHelp(sealed, productId, cipher);
        if (!back.empty() && back != settings::TrimBlanks(value)) std::abort();
    }
    return 0;
}
