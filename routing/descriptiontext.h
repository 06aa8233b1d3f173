#pragma once
// The text of the routing descriptions in "[routing_model]": keyword tests on control-file lines,
// the counts of the entries, a reading position in the joined text of one description and the
// texts of its abstraction and reservoir elements. Keywords are case-sensitive and count anywhere
// in a line or text, inside words too.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "framework/valuerange.h"

namespace teval::routing {

// Where an element stands when its reader is given no line ("control file, section [routing_model]").
inline const char* const kElementPlace = "control file, section [routing_model]";

// Occurrences of pattern in text; after a match the search goes on one character behind its start,
// so overlapping matches count ("OLOL" holds "OL" twice, "aaa" holds "aa" twice). 0 for an empty pattern.
int CountSubstrings(const std::string& text, const std::string& pattern);

// A description line with the keywords of its comments written in small letters, so that they are
// no keywords. A comment is a group in parentheses that holds no "=", at the end of a line (behind it
// only blanks or further such groups), behind a keyword of the line outside comments: "(back to TG 2)"
// of "AL 4 = intern 0 1 50 m3/s (back to TG 2)". A group with "=" holds an entry's values, and a
// group elsewhere in a line may stand for an entry ("(OL 1) k = 1 ..."): their keywords count.
std::string WithoutCommentKeywords(const std::string& line);

// Whether a line holds one of "TG", "OL", "SUMTRIB", "ZL", "AL", "SP".
bool HoldsRoutingKeyword(const std::string& line);
// Whether a line continues the description being collected: no "TG", and one of the other keywords.
bool ContinuesDescription(const std::string& line);

// The entries of a description text (or of the whole section), counted with CountSubstrings.
struct EntryCounts {
    int ol = 0, sumtrib = 0, amp = 0, zl = 0, al = 0, sp = 0;
    bool operator==(const EntryCounts& o) const {
        return ol == o.ol && sumtrib == o.sumtrib && amp == o.amp && zl == o.zl && al == o.al && sp == o.sp;
    }
    bool operator!=(const EntryCounts& o) const { return !(*this == o); }
    EntryCounts& operator+=(const EntryCounts& o);
};
EntryCounts CountEntries(const std::string& text);

// Characters of a number of a description at s (white space in front skipped): it ends at white
// space, a parenthesis, a comma before no digit ("k = 1,5" is no 1) or the end, a code also at "&"
// (SUMTRIB 1&2). 0, value kept, when there is none or text is glued to it (glued then set). A whole
// number is read by the one rule for whole numbers; fault tells why a word is none.
std::size_t DescriptionInt(const char* s, int& value, bool* glued = nullptr, WholeNumberFault* fault = nullptr);
std::size_t DescriptionReal(const char* s, double& value, bool* glued = nullptr);

// A reading position in the joined text of one description. A search finds the first occurrence at
// or behind the position and leaves the position right behind it; numbers and words are read with
// the white space in front of them skipped.
class DescriptionCursor {
public:
    explicit DescriptionCursor(std::string text) : text_(std::move(text)) {}
    // False (position kept) when word does not occur at or behind the position.
    bool SeekBehind(const std::string& word);
    // A number with its declaration: false (position and value kept) when no number of the kind
    // stands there or text is glued to it (DescriptionInt, DescriptionReal); a word that ReadInt finds
    // to be a number but no whole one is refused by check, naming why. A number read is judged
    // by check (refused: its FATAL and code; outside the range a basin holds: noted); a further
    // number behind it ("V0 = 30 000") is no value of its key: check's unreadable-value FATAL naming
    // both, unless inList (a value of a list, which further numbers follow).
    bool ReadInt(int& value, const ValueRange& range, RangeCheck& check, bool inList = false);
    bool ReadDouble(double& value, const ValueRange& range, RangeCheck& check, bool inList = false);
    // Whether the last ReadInt or ReadDouble failed on a number with text glued to it, and the word
    // it met (at the position, which a failed read keeps).
    bool Glued() const { return glued_; }
    std::string WordHere() const;
    // The next run of characters other than white space; false at the end of the text.
    bool ReadWord(std::string& word);
    std::size_t Position() const { return pos_; }
    void SetPosition(std::size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    bool glued_ = false;
};

// Whether the word at pos (white space in front skipped) is a number as a description writes it;
// the word in word.
bool NumberAt(const std::string& text, std::size_t pos, std::string& word);

// Characters of the code at the start of an element's text (behind its "AL" or "SP"), which ends
// at white space, "(", "=" or the end; 0 when there is none or it is no whole number (glued then set,
// fault telling why).
std::size_t ElementCodeLength(const std::string& text, int& code, bool* glued = nullptr,
                              WholeNumberFault* fault = nullptr);

// The member list of a SUMTRIB entry: the text from pos up to the first white space, '(' or 'k'
// (or the end), in which every '&' is followed by a member code.
std::string MemberListText(const std::string& text, std::size_t pos);

// The texts of the elements of one kind ("AL" or "SP"), in text order: each from right behind its
// keyword up to the next entry keyword of any kind ("TG", "OL", "SUMTRIB", "ZL", "AL", "SP") or the
// end of the text, so that an element never reads the values of the element after it.
// offsets (when given) receives the position in text where each element's text begins.
std::vector<std::string> ElementTexts(const std::string& text, const std::string& keyword,
                                      std::vector<std::size_t>* offsets = nullptr);

}  // namespace teval::routing
