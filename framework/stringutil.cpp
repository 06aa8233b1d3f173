#include "framework/stringutil.h"

#include <cctype>

int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                int trailingEmpty) {
    const bool quoteIsDelimiter = delimiters.find('"') != std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    if (pos == std::string::npos) {
        if (!trailingEmpty) return static_cast<int>(tokens.size());
        pos = text.find_first_of(delimiters);
        if (pos == std::string::npos) pos = 0;
    }
    const std::size_t n = text.size();
    while (pos < n) {
        std::size_t endTok;  // one past the token's last character
        if (text[pos] == '"' && !quoteIsDelimiter) {
            std::size_t q = pos + 1;
            for (;;) {
                q = text.find('"', q);
                if (q == std::string::npos) break;
                // escaped by one backslash, not by two
                bool escaped = q >= 1 && text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) break;
                ++q;
            }
            if (q == std::string::npos) {
                tokens.push_back(text.substr(pos));
                return static_cast<int>(tokens.size());
            }
            endTok = q + 1;
            tokens.push_back(text.substr(pos, endTok - pos));
            pos = endTok + 1;  // the character after the closing quote is skipped
        } else {
            endTok = text.find_first_of(delimiters, pos);
            if (endTok == std::string::npos) endTok = n;
            tokens.push_back(text.substr(pos, endTok - pos));
            pos = endTok + 1;
        }
        if (pos >= n) break;
        pos = text.find_first_not_of(delimiters, pos);
        if (pos == std::string::npos) break;
    }
    if (trailingEmpty && (n == 0 || delimiters.find(text[n - 1]) != std::string::npos)) tokens.emplace_back();
    return static_cast<int>(tokens.size());
}

int FindSubstring(const std::string& text, const std::string& pattern) {
    std::size_t p = text.find(pattern);
    return p == std::string::npos ? 0 : static_cast<int>(p);
}

std::string& KeepSubstring(std::string& buffer, int start, int length) {
    if (start < 0 || length < 0) return buffer;
    const std::size_t s = static_cast<std::size_t>(start);
    if (s >= buffer.size()) {  // no characters from there on
        buffer.clear();
        return buffer;
    }
    buffer = buffer.substr(s, static_cast<std::size_t>(length) + 1);
    return buffer;
}

std::string ToUpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::size_t FindKeyValue(const std::string& text, const std::string& key, bool last) {
    if (key.empty()) return std::string::npos;
    std::size_t found = std::string::npos;
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0) {
            char b = text[p - 1];
            if (!(std::isspace(static_cast<unsigned char>(b)) || b == ';' || b == '{')) continue;
        }
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q >= text.size() || text[q] != '=') continue;
        found = q + 1;
        if (!last) break;
    }
    return found;
}

std::string WordAt(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    const char* e = s;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    return std::string(s, e);
}
