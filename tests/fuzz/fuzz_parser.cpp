// Every line of the input is evaluated by one parser: a result or an error text, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/expressionparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ExpressionParser parser;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const char* result = parser.Evaluate(input.substr(start, end - start));
        const std::size_t n = std::strlen(result);
        if (n > 254 || (std::strncmp(result, "Ans = ", 6) != 0 && std::strncmp(result, "Error: ", 7) != 0))
            std::abort();
        start = end + 1;
    }
    return 0;
}
