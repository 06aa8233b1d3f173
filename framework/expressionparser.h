#pragma once
// One-line arithmetic expressions written by the user: named variables, "name = expression"
// assignments, functions, the constants PI and EULER and 32-bit integer bit operations. The parser
// evaluates while it parses (recursive descent, no syntax tree); results and errors come back as text.
// Instances share no state: a thread may own one parser each.
#include <string>
#include <vector>

// Variables of a parser in insertion order; names compare case-insensitively and keep the letter
// case of their latest assignment.
class ParserVariableTable {
public:
    static constexpr std::size_t kNameLimit = 30;

    // Overwrites name and value of a variable of that name or appends one; names are cut to 30
    // characters. Always true.
    bool SetValue(const std::string& name, double value);
    bool GetValue(const std::string& name, double& value) const;
    void Clear() { vars_.clear(); }
    bool Exists(const std::string& name) const { return IndexOf(name) >= 0; }
    // The last variable moves into the freed position.
    bool Delete(const std::string& name);
    bool GetValueAt(int index, double& value) const;
    int IndexOf(const std::string& name) const;
    int Count() const { return static_cast<int>(vars_.size()); }
    const std::string& NameAt(int index) const { return vars_.at(static_cast<std::size_t>(index)).name; }

private:
    struct Variable {
        std::string name;
        double value;
    };
    std::vector<Variable> vars_;
};

class ExpressionParser {
public:
    // Failure inside the parser: 1-based column of the offending token (or -1), id and message.
    class Error {
    public:
        Error(int column, int id, const std::string& name = std::string());
        int Column() const { return column_; }
        int Id() const { return id_; }
        const std::string& Message() const { return message_; }

    private:
        int column_;
        int id_;
        std::string message_;
    };

    static constexpr std::size_t kExpressionLimit = 255;
    static constexpr std::size_t kTokenLimit = 31;

    // Uses the given table (owned by the caller) or an own empty one.
    explicit ExpressionParser(ParserVariableTable* table = nullptr);
    ExpressionParser(const ExpressionParser&) = delete;
    ExpressionParser& operator=(const ExpressionParser&) = delete;

    // "Ans = %g" with the value (also stored as variable Ans), or "Error: <message> (col <n>)".
    // Never throws. The text stays valid until the next call.
    const char* Evaluate(const std::string& expression);
    ParserVariableTable& Variables() { return *table_; }
    // The value of the last parsed expression (set even when surplus tokens then fail).
    double AnsValue() const { return ans_; }

private:
    enum TokenType { kNone = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kUnknown = 4 };

    void GetToken();
    double ParseBitwise();
    double ParseComparison();
    double ParseAdditive();
    double ParseMultiplicative();
    double ParsePower();
    double ParseUnary();
    double ParsePrimary();
    double EvalVariable(const std::string& name, int column) const;
    double EvalFunction(const std::string& name, double x) const;
    int OperatorId() const;
    int TokenColumn() const { return static_cast<int>(tokenStart_) + 1; }

    ParserVariableTable ownTable_;
    ParserVariableTable* table_;
    std::string expr_;
    std::size_t pos_ = 0;         // just behind the current token
    std::size_t tokenStart_ = 0;  // first character of the current token
    std::string token_;
    TokenType type_ = kNone;
    double ans_ = 0;
    std::string result_;
};
