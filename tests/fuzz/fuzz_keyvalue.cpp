// The first line of the input is a key, the rest a text of "key = value;" pairs and blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/keyvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string key = input.substr(0, nl);
    std::string text = nl == std::string::npos ? std::string() : input.substr(nl + 1);
    auto guarded = [](auto f) {
        try {
            f();
        } catch (const KeyValueError&) {
        } catch (const std::out_of_range&) {
        }
    };
    std::string s;
    int i = 0;
    double d = 0;
    std::vector<double> dl;
    std::vector<int> il;
    guarded([&] { GetKeyString(text, key, s); });
    guarded([&] { GetKeyInt(text, key, i); });
    guarded([&] { GetKeyDouble(text, key, d); });
    guarded([&] { GetKeyDoubleList(text, key, dl); });
    guarded([&] { GetKeyIntList(text, key, il); });
    if (!(d == d)) std::abort();  // never a NaN from a text
    // blocks one after the other: every call consumes up to the first "}"
    while (text.find('{') != std::string::npos && text.find('}') != std::string::npos) {
        const std::size_t before = text.size();
        ExtractBlock(text);
        if (text.size() >= before) std::abort();
    }
    guarded([&] { ExtractBlock(text); });
    return 0;
}
