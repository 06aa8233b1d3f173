// The first line of the input is a key, the rest a text of "key = value;" pairs and blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "framework/valuerange.h"

namespace {

// Declarations that refuse, warn and take: every outcome must end cleanly.
struct Keys : teval::RangeTable {
    Keys() : teval::RangeTable("fuzzed text", 29) {}
    teval::ValueRange share{*this, "share", "", teval::Closed(0, 1)};
    teval::ValueRange rate{*this, "rate", "mm/h", teval::AtLeast(0).Or(-9999), teval::AtMost(100)};
};

const Keys& K() {
    static const Keys k;
    return k;
}

}  // namespace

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
        } catch (const ModelError& e) {
            if (e.code() != 29) std::abort();
        }
    };
    teval::RangeCheck check(nullptr, "fuzzed text", 29);
    std::string s;
    int i = 0;
    double d = 0;
    std::vector<double> dl;
    std::vector<int> il;
    guarded([&] { GetKeyString(text, key, s); });
    guarded([&] { TryGetKeyInt(text, key, K().share, i, check); });
    guarded([&] { TryGetKeyDouble(text, key, K().rate, d, check); });
    guarded([&] { TryGetKeyDoubleList(text, key, K().share, dl, check); });
    guarded([&] { GetKeyIntList(text, K().rate, il, check); });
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
