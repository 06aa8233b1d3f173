// Recursive-descent evaluation of one-line expressions.
#include "framework/expressionparser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Computes a number from a line of text in one pass. Evaluate resets the parser, loads the first
// token with GetToken and calls ParseBitwise; each parse level calls the next tighter one, down to
// ParsePrimary, and combines the values on the way back. The levels share the current token
// (type_, token_, tokenStart_, pos_): each expects its first token to be loaded and leaves the
// token behind its operand loaded. Problems travel as Error exceptions to Evaluate, which turns
// them into text. Values outlive a call only in the variable table and ans_.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMessageLimit = 255;
constexpr std::size_t kResultLimit = 254;
constexpr int kLargestFactorial = 170;  // 171! overflows a double

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& ch : u)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return u;
}

char UpperChar(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Whether two names are the same without regard to case (no copies: looked up for every variable
// of every formula).
bool SameName(const std::string& a, const char* b, std::size_t bLength) {
    // Checked first, so the loop below stays inside both texts; b needs no terminator because its
    // length is given.
    if (a.size() != bLength) return false;
    for (std::size_t i = 0; i < bLength; ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

bool IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsNumberChar(char ch) { return IsDigit(ch) || ch == '.'; }
// strchr also finds the terminating zero, hence the test for '\0'. The minus is left out of the
// set so that GetToken can split it off.
bool IsOperatorChar(char ch) { return ch != '\0' && std::strchr("&|<>=+/*%^!", ch) != nullptr; }

// Texts for the ids listed in TakesName end in a space, because the Error constructor appends the
// name directly behind them.
const char* ErrorText(int id) {
    switch (id) {
        case 1: return "Syntax error in part: ";
        case 2: return "Syntax error";
        case 3: return "Parentesis ) missing";
        case 4: return "Empty expression";
        case 5: return "Unexpected part: ";
        case 6: return "Unexpected end of expression";
        case 7: return "Value expected";
        case 101: return "Unknown operator ";
        case 102: return "Unknown function ";
        case 103: return "Unknown variable ";
        case 200: return "Too long expression, maximum number of characters exceeded";
        case 300: return "Defining variable failed";
        case 400: return "Integer value expected in function ";
        default: return "Unknown error";
    }
}

bool TakesName(int id) { return id == 1 || id == 5 || id == 101 || id == 102 || id == 103 || id == 400; }

// Truncation toward zero to a 32-bit integer; false for values that have no such integer.
bool ToInt32(double v, int32_t& out) {
    // NaN has to be rejected here: both range comparisons below are false for it, and the cast
    // would then be undefined.
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    // The range is tested after truncation, so 2147483647.9 is still accepted and becomes
    // 2147483647.
    if (t < -2147483648.0 || t > 2147483647.0) return false;
    out = static_cast<int32_t>(t);
    return true;
}

double Factorial(double x, int column) {
    if (!std::isfinite(x) || x != std::trunc(x)) throw ExpressionParser::Error(column, 400, "factorial");
    if (x <= 1) return x == 0 ? 1 : x;  // 0! = 1! = 1; a negative integer stays itself
    if (x > kLargestFactorial) return std::numeric_limits<double>::infinity();
    double r = x;
    // r already holds x, so the loop starts one lower: for 4 it computes 4 * 3 * 2 = 24. The limit
    // of 170 also keeps the cast to int in range.
    for (int k = static_cast<int>(x) - 1; k >= 2; --k) r *= k;
    return r;
}

// Integer operators; an operand without a 32-bit integer gives NaN.
double IntegerOperator(int id, double a, double b) {
    int32_t ia, ib;
    if (!ToInt32(a, ia) || !ToInt32(b, ib)) return kNaN;
    // Left shifts are done on the unsigned pattern, where moving a bit into the sign position is
    // well defined; the result is cast back to signed.
    const uint32_t ua = static_cast<uint32_t>(ia);
    // A count of 33 shifts by 1 and a count of -1 shifts by 31; without the mask, counts of 32 or
    // more would be undefined.
    const unsigned shift = static_cast<uint32_t>(ib) & 31u;  // modulo 32, also for negative counts
    switch (id) {
        case 0: return static_cast<int32_t>(ua & static_cast<uint32_t>(ib));
        case 1: return static_cast<int32_t>(ua | static_cast<uint32_t>(ib));
        case 2: return static_cast<int32_t>(ua << shift);
        case 3: return ia >> shift;
        case 14:
            if (ib == 0) return kNaN;
            if (ib == -1) return 0;  // also INT_MIN % -1, which the processor would trap
            // The remainder takes the sign of the left operand: -7 % 3 gives -1.
            return ia % ib;
        case 15: return static_cast<int32_t>(ua ^ static_cast<uint32_t>(ib));
        default: return kNaN;
    }
}

// The ids are those returned by OperatorId, so both switches must change together. Ids 0 to 3, 14
// and 15 fall through to IntegerOperator; 17, the factorial, is handled in ParseUnary and does not
// come here.
double EvalOperator(int id, double a, double b) {
    switch (id) {
        // Comparisons yield 1 or 0, so they can be used as numbers: (3 > 2) + 1 is 2.
        case 4: return a == b ? 1 : 0;
        case 5: return a == b ? 0 : 1;
        case 6: return a < b ? 1 : 0;
        case 7: return a > b ? 1 : 0;
        case 8: return a <= b ? 1 : 0;
        case 9: return a >= b ? 1 : 0;
        case 10: return a + b;
        case 11: return a - b;
        case 12: return a * b;
        case 13: return a / b;
        case 16: return std::pow(a, b);
        default: return IntegerOperator(id, a, b);
    }
}

void CopyCut(std::string& to, const std::string& from, std::size_t limit) {
    to.assign(from, 0, std::min(from.size(), limit));
}

}  // namespace

// ---- variable table ----------------------------------------------------------------------------

int ParserVariableTable::IndexOf(const std::string& name) const {
    // Cut to the same length as in SetValue, so a name that was shortened when stored is still
    // found by its full spelling.
    const std::size_t length = std::min(name.size(), kNameLimit);
    for (std::size_t i = 0; i < vars_.size(); ++i)
        if (SameName(vars_[i].name, name.data(), length)) return static_cast<int>(i);
    return -1;
}

bool ParserVariableTable::SetValue(const std::string& name, double value) {
    std::string cut;
    CopyCut(cut, name, kNameLimit);
    // The search before the append is what keeps each name unique in the table, whatever its
    // letter case.
    const int i = IndexOf(cut);
    if (i >= 0) {
        vars_[static_cast<std::size_t>(i)] = {cut, value};
    } else {
        vars_.push_back({cut, value});
    }
    return true;
}

bool ParserVariableTable::GetValue(const std::string& name, double& value) const {
    const int i = IndexOf(name);
    if (i < 0) return false;
    value = vars_[static_cast<std::size_t>(i)].value;
    return true;
}

bool ParserVariableTable::Delete(const std::string& name) {
    const int i = IndexOf(name);
    if (i < 0) return false;
    // Constant time, but the order changes: deleting index 0 of A, B, C leaves C, B, so an index
    // obtained earlier may now mean another variable.
    vars_[static_cast<std::size_t>(i)] = vars_.back();
    vars_.pop_back();
    return true;
}

bool ParserVariableTable::GetValueAt(int index, double& value) const {
    if (index < 0 || index >= Count()) return false;
    value = vars_[static_cast<std::size_t>(index)].value;
    return true;
}

// ---- parser ---------------------------------------------------------------------------------------

ExpressionParser::Error::Error(int column, int id, const std::string& name) : column_(column), id_(id) {
    // The name is used only for ids accepted by TakesName; for others it is dropped without
    // notice.
    std::string text = ErrorText(id);
    if (TakesName(id)) text += name;
    CopyCut(message_, text, kMessageLimit);
}

// table_ may point at the parser's own member, which is why the class cannot be copied. A table
// passed in must outlive the parser.
ExpressionParser::ExpressionParser(ParserVariableTable* table) : table_(table ? table : &ownTable_) {}

// Loads the token at pos_ and moves pos_ behind it. The end of the text is reported as a delimiter
// with empty text, which OperatorId answers with -1, so the operator loops stop there by
// themselves.
void ExpressionParser::GetToken() {
    type_ = kNone;
    token_.clear();
    while (pos_ < expr_.size() && (expr_[pos_] == ' ' || expr_[pos_] == '\t')) ++pos_;
    tokenStart_ = pos_;
    const std::size_t n = expr_.size();
    if (pos_ >= n) {
        type_ = kDelimiter;
        return;
    }
    const char ch = expr_[pos_];
    std::size_t end = pos_;
    // These are always tokens of their own, so "2*-3" splits into "*" and "-", and "((" into two
    // parentheses.
    if (ch == '(' || ch == ')' || ch == '-') {
        end = pos_ + 1;
        type_ = kDelimiter;
    } else if (IsOperatorChar(ch)) {
        while (end < n && IsOperatorChar(expr_[end])) ++end;
        type_ = kDelimiter;
    } else if (IsNumberChar(ch)) {
        while (end < n && IsNumberChar(expr_[end])) ++end;
        if (end < n && (expr_[end] == 'E' || expr_[end] == 'e')) {
            ++end;
            if (end < n && (expr_[end] == '+' || expr_[end] == '-')) ++end;
            while (end < n && IsDigit(expr_[end])) ++end;
        }
        type_ = kNumber;
    } else if (IsLetter(ch)) {
        while (end < n && (IsLetter(expr_[end]) || IsDigit(expr_[end]))) ++end;
        // Looks past blanks for a parenthesis without consuming anything: "sin (1)" starts with a
        // function, while "sin" alone is a variable.
        std::size_t next = end;
        while (next < n && (expr_[next] == ' ' || expr_[next] == '\t')) ++next;
        type_ = next < n && expr_[next] == '(' ? kFunction : kVariable;
    } else {
        type_ = kUnknown;
        token_ = expr_.substr(pos_);
        pos_ = n;
        throw Error(TokenColumn(), 1, token_);
    }
    // A token is never cut: a longer one would silently name something else.
    const std::size_t limit = (type_ == kVariable || type_ == kFunction) ? ParserVariableTable::kNameLimit : kTokenLimit;
    if (end - pos_ > limit) throw Error(TokenColumn(), 2);
    token_ = expr_.substr(pos_, end - pos_);
    pos_ = end;
}

// The numbering carries the precedence: the parse levels select their operators by id ranges, so a
// new operator needs an id inside the range of its level. Anything unrecognised, such as "==",
// gives -1 and ends all loops.
int ExpressionParser::OperatorId() const {
    // "&" "|" "<<" ">>" "=" "<>" "<" ">" "<=" ">=" "+" "-" "*" "/" "%" "||" "^" "!" are 0..17
    if (type_ != kDelimiter || token_.empty() || token_.size() > 2) return -1;
    const char a = token_[0];
    if (token_.size() == 2) {
        const char b = token_[1];
        if (a == '<' && b == '<') return 2;
        if (a == '>' && b == '>') return 3;
        if (a == '<' && b == '>') return 5;
        if (a == '<' && b == '=') return 8;
        if (a == '>' && b == '=') return 9;
        if (a == '|' && b == '|') return 15;
        return -1;
    }
    switch (a) {
        case '&': return 0;
        case '|': return 1;
        case '=': return 4;
        case '<': return 6;
        case '>': return 7;
        case '+': return 10;
        case '-': return 11;
        case '*': return 12;
        case '/': return 13;
        case '%': return 14;
        case '^': return 16;
        case '!': return 17;
        default: return -1;
    }
}

// Loosest level: &, | and the shifts share one rank and group from the left, so 1 | 2 & 4 is (1 |
// 2) & 4 = 0. Comparisons bind tighter, so 1 < 2 & 3 < 4 works without parentheses.
double ExpressionParser::ParseBitwise() {
    double a = ParseComparison();
    for (int op = OperatorId(); op >= 0 && op <= 3; op = OperatorId()) {
        GetToken();
        a = EvalOperator(op, a, ParseComparison());
    }
    return a;
}

// Chained comparisons group from the left: 3 > 2 > 1 becomes 1 > 1, which is 0.
double ExpressionParser::ParseComparison() {
    double a = ParseAdditive();
    for (int op = OperatorId(); op >= 4 && op <= 9; op = OperatorId()) {
        GetToken();
        a = EvalOperator(op, a, ParseAdditive());
    }
    return a;
}

double ExpressionParser::ParseAdditive() {
    double a = ParseMultiplicative();
    for (int op = OperatorId(); op == 10 || op == 11; op = OperatorId()) {
        // Steps over the operator, since the operand parser expects its own first token to be
        // loaded. The loop, rather than recursion, makes 7 - 2 - 1 equal 4.
        GetToken();
        a = EvalOperator(op, a, ParseMultiplicative());
    }
    return a;
}

double ExpressionParser::ParseMultiplicative() {
    double a = ParsePower();
    // The integer operators % and || (exclusive or) rank with * and /, so 1 + 6 || 3 is 1 + 5 = 6.
    for (int op = OperatorId(); op >= 12 && op <= 15; op = OperatorId()) {
        GetToken();
        a = EvalOperator(op, a, ParsePower());
    }
    return a;
}

// Powers group from the left: 2^3^2 is 8^2 = 64. The sign belongs to the operand, so -2^2 is 4 and
// 2^-1 is 0.5.
double ExpressionParser::ParsePower() {
    double a = ParseUnary();
    while (OperatorId() == 16) {
        GetToken();
        a = EvalOperator(16, a, ParseUnary());
    }
    return a;
}

double ExpressionParser::ParseUnary() {
    const bool negative = OperatorId() == 11;
    // Takes a single minus; a second one reaches ParsePrimary and fails with "Value expected".
    if (negative) GetToken();
    double v;
    if (type_ == kFunction) {
        // Copied because GetToken overwrites token_. The token that follows is an opening
        // parenthesis, as GetToken reports a function only in front of one, so ParsePrimary reads
        // exactly the bracketed argument.
        const std::string name = token_;
        GetToken();
        v = EvalFunction(name, ParsePrimary());
    } else {
        v = ParsePrimary();
    }
    if (negative) v = -v;
    while (OperatorId() == 17) {
        v = Factorial(v, -1);
        GetToken();
    }
    return v;
}

double ExpressionParser::ParsePrimary() {
    if (type_ == kDelimiter && token_ == "(") {
        GetToken();
        // Restarts at the loosest level, so a whole expression may stand in parentheses. The depth
        // of this recursion is bounded by the length limit on the expression.
        const double v = ParseBitwise();
        if (!(type_ == kDelimiter && token_ == ")")) throw Error(TokenColumn(), 3);
        GetToken();
        return v;
    }
    if (type_ == kNumber) {
        const double v = std::strtod(token_.c_str(), nullptr);
        GetToken();
        return v;
    }
    if (type_ == kVariable) {
        // Looked up before the next GetToken, while token_ and the column still belong to the
        // variable.
        const double v = EvalVariable(token_, TokenColumn());
        GetToken();
        return v;
    }
    // An empty token means the text has ended: "2 +" gives error 6, while "2 + )" gives error 7.
    if (!token_.empty()) throw Error(TokenColumn(), 7);
    throw Error(TokenColumn(), 6);
}

double ExpressionParser::EvalVariable(const std::string& name, int column) const {
    // The constants are compared before the table is searched, so they win over a variable of the
    // same name.
    if (SameName(name, "EULER", 5)) return 2.718281828459045;
    if (SameName(name, "PI", 2)) return 3.141592653589793;
    double v;
    if (!table_->GetValue(name, v)) throw Error(column, 103, name);
    return v;
}

double ExpressionParser::EvalFunction(const std::string& name, double x) const {
    // Upper case is for the comparisons only; the error at the end quotes the name as typed.
    const std::string f = Upper(name);
    if (f == "ABS") return std::fabs(x);
    if (f == "EXP") return std::exp(x);
    if (f == "SIGN") return x > 0 ? 1 : (x < 0 ? -1 : 0);
    if (f == "SQRT") return std::sqrt(x);
    if (f == "LOG") return std::log(x);
    if (f == "LOG10") return std::log10(x);
    if (f == "SIN") return std::sin(x);
    if (f == "COS") return std::cos(x);
    if (f == "TAN") return std::tan(x);
    if (f == "ASIN") return std::asin(x);
    if (f == "ACOS") return std::acos(x);
    if (f == "ATAN") return std::atan(x);
    if (f == "FACTORIAL") return Factorial(x, TokenColumn());
    throw Error(TokenColumn(), 102, name);
}

// The only place that catches Error, so the parse methods can throw from any depth. The members
// are reset at the start because a failed call may have stopped in mid-expression.
const char* ExpressionParser::Evaluate(const std::string& expression) {
    char buffer[512];
    try {
        // Thrown with column -1, as no token has been read yet.
        if (expression.size() > kExpressionLimit) throw Error(-1, 200);
        expr_ = expression;
        pos_ = 0;
        tokenStart_ = 0;
        token_.clear();
        ans_ = 0;
        type_ = kNone;
        GetToken();
        if (type_ == kDelimiter && token_.empty()) throw Error(TokenColumn(), 4);
        double value = 0;
        bool parsed = false;
        if (type_ == kVariable) {
            const std::string name = token_;
            // Remembers the state behind the name, because only the next token tells an assignment
            // from an expression. A leading "x = 5" therefore assigns, while "(x = 5)" or "5 = x"
            // compares.
            const std::size_t namePos = pos_, nameStart = tokenStart_;
            GetToken();
            if (type_ == kDelimiter && token_ == "=") {
                GetToken();
                value = ParseBitwise();
                if (!table_->SetValue(name, value)) throw Error(TokenColumn(), 300);
                parsed = true;
            } else {
                // Puts all four token members back as they were behind the name; the next GetToken
                // then reads the second token again.
                pos_ = namePos;
                tokenStart_ = nameStart;
                token_ = name;
                type_ = kVariable;
            }
        }
        if (!parsed) value = ParseBitwise();
        ans_ = value;
        // Tokens are left over once the parser has stopped: a value as in "2 3" is reported as an
        // unexpected part, a delimiter as in "2 )" as an unknown operator.
        if (type_ != kDelimiter) throw Error(TokenColumn(), 5, token_);
        if (!token_.empty()) throw Error(TokenColumn(), 101, token_);
        // Reached only after both checks, so a failed line keeps the previous Ans for the next
        // expression.
        table_->SetValue("Ans", value);
        std::snprintf(buffer, sizeof buffer, "Ans = %g", value);
    } catch (const Error& e) {
        std::snprintf(buffer, sizeof buffer, "Error: %s (col %i)", e.Message().c_str(), e.Column());
    }
    // The local buffer ends with this call; the returned pointer refers to the copy in result_.
    CopyCut(result_, buffer, kResultLimit);
    return result_.c_str();
}
