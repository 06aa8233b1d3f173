// The expression parser: result and error texts, precedence, integer operators, variables, and
// random expressions checked against python3.
#include "framework/expressionparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/common/testsupport.h"

namespace {

// Pins down the parser by the complete text that Evaluate returns, so the wording, the number
// format and the column of an error are part of what is tested. Tables of expressions and expected
// texts run through one parser per test, and the variable tests step one parser or table through a
// fixed sequence in which later lines rely on values left by earlier ones. The last part builds
// random expressions in two spellings at once, has python3 evaluate one of them, and expects the
// parser to print the same text for the other.
struct Case {
    const char* expression;
    const char* result;
};

// Every row goes through the same parser, so a row that assigned a variable would be seen by the
// rows after it. A mismatch is reported with its expression and the remaining rows still run.
void ExpectResults(ExpressionParser& p, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_STREQ(p.Evaluate(c.expression), c.result) << "expression '" << c.expression << "'";
}

TEST(ExpressionParserTexts, ErrorsAndColumns) {
    ExpressionParser p;
    // Columns count from 1 and include blanks: three blanks fail at column 4, just behind them.
    // Some errors surface after the parser has read on. The unknown function in "foo(1)" is
    // reported at column 7, behind the closing parenthesis, and "factorial(2.5) + 1" at column 16,
    // where the "+" stands. The postfix "!" has no position to report and gives -1. Neighbouring
    // operator characters are read as one operator, so "=+" is unknown instead of "=" followed by
    // a sign.
    ExpectResults(p, {
                         {"", "Error: Empty expression (col 1)"},
                         {"   ", "Error: Empty expression (col 4)"},
                         {"3!!", "Error: Unknown operator !! (col 2)"},
                         {"2)", "Error: Unknown operator ) (col 2)"},
                         {"2 3", "Error: Unexpected part: 3 (col 3)"},
                         {"2+", "Error: Unexpected end of expression (col 3)"},
                         {"(2+3", "Error: Parentesis ) missing (col 5)"},
                         {"foo(1)", "Error: Unknown function foo (col 7)"},
                         {"bar + 1", "Error: Unknown variable bar (col 1)"},
                         {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
                         {"factorial(2.5) + 1", "Error: Integer value expected in function factorial (col 16)"},
                         {"#", "Error: Syntax error in part: # (col 1)"},
                         {"1 + 2 $ 3%", "Error: Syntax error in part: $ 3% (col 7)"},
                         {"2 * )", "Error: Value expected (col 5)"},
                         {"2 =+ 3", "Error: Unknown operator =+ (col 3)"},
                         {"--2", "Error: Value expected (col 2)"},
                         {"a%b", "Error: Unknown variable a (col 1)"},
                         {"sin 1", "Error: Unknown variable sin (col 1)"},
                     });
}

TEST(ExpressionParserTexts, ValuesAndPrecedence) {
    ExpressionParser p;
    // Several results differ from common notation. Powers group from the left, so 2^3^2 is 8^2 =
    // 64. A leading minus binds before any operator, so -2^2 is (-2)^2 = 4, and -3! is the
    // factorial of -3, which returns its negative operand unchanged. The operator || is an
    // exclusive or: 6 || 3 gives 5. Operands of % lose their fraction, so 5.9 % 2 is 5 % 2 = 1. A
    // shift count is taken modulo 32, so 1 << 33 shifts by 1.
    ExpectResults(p, {
                         {"7 % 3", "Ans = 1"},         {"-7 % 3", "Ans = -1"},     {"5.9 % 2", "Ans = 1"},
                         {"6 || 3", "Ans = 5"},        {"1 << 33", "Ans = 2"},     {"3 = 3", "Ans = 1"},
                         {"2^3^2", "Ans = 64"},        {"-2^2", "Ans = 4"},        {"-3!", "Ans = -3"},
                         {"1.2.3", "Ans = 1.2"},       {"5!", "Ans = 120"},        {"0!", "Ans = 1"},
                         {"1!", "Ans = 1"},            {"3!!", "Error: Unknown operator !! (col 2)"},
                         {"3! !", "Ans = 720"},        {"-8 >> 1", "Ans = -4"},    {"12 & 10", "Ans = 8"},
                         {"12 | 3", "Ans = 15"},       {"1 + 2 * 3", "Ans = 7"},   {"(1 + 2) * 3", "Ans = 9"},
                         {"1 + 2 = 3", "Ans = 1"},     {"1 < 2 & 3", "Ans = 1"},   {"2 <> 2", "Ans = 0"},
                         {"2 >= 3", "Ans = 0"},        {"2 <= 3", "Ans = 1"},      {"10 - 4 - 3", "Ans = 3"},
                         {"2 * 3 ^ 2", "Ans = 18"},    {"1e3 + 1E-1", "Ans = 1000.1"},
                         {"PI", "Ans = 3.14159"},      {"euler", "Ans = 2.71828"}, {"sign(-4) + SIGN(0)", "Ans = -1"},
                         {"sqrt(16) + abs(-2)", "Ans = 6"},                      {"log10(1000)", "Ans = 3"},
                         {"1 / 0", "Ans = inf"},       {"log(0)", "Ans = -inf"},   {"\t4", "Ans = 4"},
                     });
}

// Integer operators and the factorial at the edges of their operand range.
TEST(ExpressionParserTexts, IntegerEdges) {
    ExpressionParser p;
    // An operand that does not fit a 32-bit signed integer gives nan: 2147483648 is one too large,
    // while -2147483648 still fits. Its remainder by -1 is undefined for a plain int in C++, so
    // the expected 0 must not come from a bare int division. The divisor 0.5 is cut to 0 and gives
    // nan like 0 itself. A shift count of -1 acts as 31. For the factorial, 170 is the last
    // operand with a finite double, and a huge whole number gives inf, but inf and nan themselves
    // are refused as not being integers.
    ExpectResults(p, {
                         {"5 % 0", "Ans = nan"},
                         {"5 % 0.5", "Ans = nan"},
                         {"(0-2147483648) % (0-1)", "Ans = 0"},
                         {"(0-2147483648) % 7", "Ans = -2"},
                         {"2147483648 & 1", "Ans = nan"},
                         {"(1/0) | 1", "Ans = nan"},
                         {"(0/0) || 1", "Ans = nan"},
                         {"1 << 4294967296", "Ans = nan"},
                         {"1 << 31", "Ans = -2.14748e+09"},
                         {"1 << (0-1)", "Ans = -2.14748e+09"},
                         {"170! > 1e306", "Ans = 1"},
                         {"171!", "Ans = inf"},
                         {"1e300!", "Ans = inf"},
                         {"(0-5)!", "Ans = -5"},
                         {"(0-1e300)!", "Ans = -1e+300"},
                         {"(1/0)!", "Error: Integer value expected in function factorial (col -1)"},
                         {"(0/0)!", "Error: Integer value expected in function factorial (col -1)"},
                         {"(0/0) = (0/0)", "Ans = 0"},
                         {"(0/0) <> 1", "Ans = 1"},
                         {"(0/0) < 1", "Ans = 0"},
                     });
}

// Long tokens are refused where they start, never cut into another name or number.
TEST(ExpressionParserTexts, TokenLengths) {
    ExpressionParser p;
    // A name may have 30 characters, so these two strings lie on either side of the limit.
    const std::string name30(30, 'a'), name31(31, 'b');
    EXPECT_STREQ(p.Evaluate(name30 + " = 2"), "Ans = 2");
    // Reading the value back under the full name shows that the assignment stored it under that
    // name.
    EXPECT_STREQ(p.Evaluate(name30 + " * 3"), "Ans = 6");
    EXPECT_STREQ(p.Evaluate(name31 + " = 2"), "Error: Syntax error (col 1)");
    EXPECT_STREQ(p.Evaluate("1 + " + name31), "Error: Syntax error (col 5)");
    EXPECT_STREQ(p.Evaluate("1 + " + name31 + "(2)"), "Error: Syntax error (col 5)");
    // Numbers may have 31 characters. The leading zeros fill the token without changing its value,
    // so a token cut short would show up as 0 instead of 7.
    const std::string digits31 = std::string(30, '0') + "7", digits32 = std::string(31, '0') + "7";
    EXPECT_STREQ(p.Evaluate(digits31), "Ans = 7");
    EXPECT_STREQ(p.Evaluate("2 + " + digits32), "Error: Syntax error (col 5)");
    // The replacement leaves 254 blanks and one "1", an expression of exactly 255 characters, the
    // longest accepted. With 256 blanks the length error comes before the one for an empty
    // expression.
    EXPECT_STREQ(p.Evaluate(std::string(255, '1').replace(0, 254, 254, ' ')), "Ans = 1");
    EXPECT_STREQ(p.Evaluate(std::string(256, ' ')), "Error: Too long expression, maximum number of characters exceeded (col -1)");
    // the rest of the expression after an unknown character is quoted whole, the message cut to 255
    const std::string longRest = "1 + $" + std::string(240, 'x');
    // The expression has 245 characters and is itself accepted. The message would need 29
    // characters up to the quoted part and 241 for that part, 270 before the column, so it has to
    // be cut.
    const std::string text = p.Evaluate(longRest);
    EXPECT_EQ(text.rfind("Error: Syntax error in part: $xxx", 0), 0u) << text;
    EXPECT_LE(text.size(), 254u);
}

TEST(ExpressionParserVariables, AssignmentAndLookup) {
    // The order of the steps below matters: each successful evaluation replaces Ans, and x carries
    // its value from one expression to the next.
    ExpressionParser p;
    EXPECT_STREQ(p.Evaluate("x = 3"), "Ans = 3");
    double v = 0;
    ASSERT_TRUE(p.Variables().GetValue("X", v));
    EXPECT_EQ(v, 3);
    ASSERT_TRUE(p.Variables().GetValue("ans", v));
    EXPECT_EQ(v, 3);
    EXPECT_STREQ(p.Evaluate("X*2"), "Ans = 6");
    EXPECT_STREQ(p.Evaluate("x == 3"), "Error: Unknown operator == (col 3)");
    // an assignment is stored before surplus tokens fail; the variable Ans is not
    EXPECT_STREQ(p.Evaluate("x = 3 4"), "Error: Unexpected part: 4 (col 7)");
    // AnsValue already holds the 3 of the failed expression, while the variable Ans still holds
    // the 6 from "X*2".
    EXPECT_EQ(p.AnsValue(), 3);
    ASSERT_TRUE(p.Variables().GetValue("Ans", v));
    EXPECT_EQ(v, 6);
    // an error on the right-hand side leaves the variable unchanged
    EXPECT_STREQ(p.Evaluate("x = 1 + nothing"), "Error: Unknown variable nothing (col 9)");
    ASSERT_TRUE(p.Variables().GetValue("x", v));
    EXPECT_EQ(v, 3);
    // a name that spells a function is a variable unless "(" follows
    EXPECT_STREQ(p.Evaluate("sin = 2"), "Ans = 2");
    EXPECT_STREQ(p.Evaluate("sin + 1"), "Ans = 3");
    // The same name is used both ways here: the call sin(0) gives 0 and the variable adds 2. A
    // blank before the parenthesis does not stop it from being a call.
    EXPECT_STREQ(p.Evaluate("sin (0) + sin"), "Ans = 2");
    // constants are not overridden by variables of their name
    EXPECT_STREQ(p.Evaluate("pi = 3"), "Ans = 3");
    EXPECT_STREQ(p.Evaluate("pi"), "Ans = 3.14159");
    // "=" after the start of an expression compares
    EXPECT_STREQ(p.Evaluate("x = x = 3"), "Ans = 1");
    // The expression before compared x, still 3, with 3 and stored the outcome 1 in x and Ans,
    // hence 1 + 1.
    EXPECT_STREQ(p.Evaluate("Ans + 1"), "Ans = 2");
}

TEST(ExpressionParserVariables, Table) {
    ParserVariableTable t;
    t.SetValue("alpha", 1);
    t.SetValue("Beta", 2);
    t.SetValue("gamma", 3);
    t.SetValue("ALPHA", 4);  // overwrites value and letter case
    // Names match without regard to case, so "ALPHA" reused the entry of "alpha" and three entries
    // remain.
    EXPECT_EQ(t.Count(), 3);
    EXPECT_EQ(t.NameAt(0), "ALPHA");
    EXPECT_EQ(t.IndexOf("beta"), 1);
    EXPECT_TRUE(t.Exists("GAMMA"));
    EXPECT_TRUE(t.Delete("alpha"));
    EXPECT_FALSE(t.Delete("alpha"));
    // An index is therefore good only until the next Delete: "gamma" was at 2 and is now at 0.
    EXPECT_EQ(t.NameAt(0), "gamma");  // the last variable moved into the freed place
    double v = 0;
    EXPECT_TRUE(t.GetValueAt(0, v));
    EXPECT_EQ(v, 3);
    // Two variables are left, so 2 is the first index past the end.
    EXPECT_FALSE(t.GetValueAt(2, v));
    EXPECT_FALSE(t.GetValueAt(-1, v));
    const std::string longName(40, 'n');
    t.SetValue(longName, 7);
    // The table cuts a long name to 30 characters, whereas the parser refuses such a token. Both
    // the stored name and the lookup below use the cut form.
    EXPECT_EQ(t.NameAt(2), std::string(30, 'n'));
    EXPECT_TRUE(t.GetValue(std::string(30, 'N'), v));
    EXPECT_EQ(v, 7);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.GetValue("gamma", v));

    // a shared table: what one parser assigns the other reads
    ParserVariableTable shared;
    // Both parsers work on the caller's table through its address, so it is declared before them
    // and outlives them.
    ExpressionParser a(&shared), b(&shared);
    a.Evaluate("q = 5");
    EXPECT_STREQ(b.Evaluate("q * 2"), "Ans = 10");
}

// Parsers with their own tables evaluate concurrently without meeting.
TEST(ExpressionParserVariables, OneParserPerThread) {
    // The vector gets its full size before any thread starts. Each thread writes just its own
    // element, so no lock is needed, and the elements are read after the joins.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            ExpressionParser p;
            std::ostringstream assign;
            assign << "A = " << t;
            p.Evaluate(assign.str());
            std::string last;
            // With A = t the result is 10t + t = 11t, for example 33 in thread 3. A table shared
            // by mistake would mix in another thread's A, and the many repetitions give the
            // threads time to overlap.
            for (int i = 0; i < 2000; ++i) last = p.Evaluate("V = A * 10 + sqrt(A^2)");
            results[static_cast<std::size_t>(t)] = last;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(results[static_cast<std::size_t>(t)], "Ans = " + std::to_string(11 * t));
}

// ---- random expressions against python3 ----

enum Prec { kAdd = 1, kMul = 2, kPow = 3, kNeg = 4, kAtom = 5 };

struct Expr {
    std::string ours;    // minimal parentheses under the parser's precedence
    std::string python;  // fully parenthesised
    // Level of the outermost operator in ours; a higher level binds tighter. The enclosing
    // operator decides from it whether parentheses are needed.
    int prec;
};

// Grows a random expression from the leaves up, keeping both spellings in step. The fixed seed
// makes a run repeatable with the same standard library.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}
    // Three picks in ten give a number, one a function, one a negation and five a binary operator.
    // Operands are made with depth - 1, and at depth 0 a number is the sole choice, which ends the
    // recursion.
    Expr Make(int depth) {
        const int pick = depth <= 0 ? 0 : Uniform(0, 9);
        if (pick <= 2) return Number();
        if (pick == 3) return Function(depth);
        if (pick == 4) return Negate(depth);
        static const char* const ops[] = {"+", "-", "*", "/", "^"};
        return Binary(ops[Uniform(0, 4)], depth);
    }

private:
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Numbers are never negative, so each one is a true atom that may follow a minus sign bare.
    // The two-digit fraction keeps its leading zero: 3 and 7 give "3.07".
    Expr Number() {
        char buf[32];
        const int kind = Uniform(0, 2);
        if (kind == 0) std::snprintf(buf, sizeof buf, "%d", Uniform(0, 20));
        else if (kind == 1) std::snprintf(buf, sizeof buf, "%d.%02d", Uniform(0, 9), Uniform(0, 99));
        else std::snprintf(buf, sizeof buf, "%d.%de%d", Uniform(1, 9), Uniform(0, 9), Uniform(-3, 3));
        // python computes in doubles too, not in unbounded integers
        return {buf, kind == 0 ? std::string(buf) + ".0" : std::string(buf), kAtom};
    }
    Expr Function(int depth) {
        static const char* const names[] = {"ABS", "EXP", "SQRT", "LOG", "SIN", "COS"};
        static const char* const py[] = {"abs", "math.exp", "math.sqrt", "math.log", "math.sin", "math.cos"};
        const int f = Uniform(0, 5);
        const Expr a = Make(depth - 1);
        std::string name = names[f];
        // Random lower case checks that function names are found in either case.
        if (Uniform(0, 1)) for (char& ch : name) ch = static_cast<char>(std::tolower(ch));
        return {name + "(" + a.ours + ")", std::string(py[f]) + "(" + a.python + ")", kAtom};
    }
    // Negating a negation must not give "--2", which the parser rejects; a kNeg operand is no
    // atom, so it becomes "-(-2)".
    Expr Negate(int depth) {
        const Expr a = Make(depth - 1);
        // the minus binds tighter than any operator: only an atom follows it bare, and "-x" itself
        // stands bare anywhere an operand does
        const std::string operand = a.prec == kAtom ? a.ours : "(" + a.ours + ")";
        return {"-" + operand, "(-(" + a.python + "))", kNeg};
    }
    Expr Binary(const std::string& op, int depth) {
        const Expr a = Make(depth - 1), b = Make(depth - 1);
        const int prec = op == "^" ? kPow : (op == "*" || op == "/") ? kMul : kAdd;
        // left-associative: the left operand needs parentheses below the level, the right one also at it
        const std::string left = a.prec < prec ? "(" + a.ours + ")" : a.ours;
        // Without parentheses at the same level, 10 - (4 - 3) would be written 10 - 4 - 3 and give
        // 3 instead of 9.
        const std::string right = b.prec <= prec ? "(" + b.ours + ")" : b.ours;
        const std::string pyOp = op == "^" ? "" : op;
        // math.pow raises ValueError for a negative base with a fractional exponent, which the
        // script turns into SKIP. Python's ** would return a complex number there, which %g cannot
        // format.
        const std::string python = op == "^" ? "math.pow(" + a.python + ", " + b.python + ")"
                                             : "(" + a.python + " " + pyOp + " " + b.python + ")";
        return {left + " " + op + " " + right, python, prec};
    }
    std::mt19937 rng_;
};

TEST(ExpressionParserPython, RandomExpressionsMatch) {
    if (std::system("python3 -c 'import math' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    testsupport::ScratchDir dir;
    Generator gen(20261213);
    std::vector<Expr> exprs;
    for (int i = 0; i < 1000; ++i) exprs.push_back(gen.Make(1 + i % 5));
    {
        std::ofstream f(dir.file("exprs.txt"));
        for (const Expr& e : exprs) f << e.python << "\n";
    }
    // The script prints one line per input line, SKIP included, so that results can be paired with
    // expressions by position. It skips nan, and also cases such as 1/0, where Python raises an
    // error but the parser returns inf.
    dir.write("eval.py",
              "import math, sys\n"
              "for line in open(sys.argv[1]):\n"
              "    try:\n"
              "        v = eval(line)\n"
              "        print('SKIP' if v != v else 'Ans = %g' % v)\n"
              "    except (ValueError, ZeroDivisionError, OverflowError):\n"
              "        print('SKIP')\n");
    const auto out = testsupport::RunTool("python3 " + dir.file("eval.py") + " " + dir.file("exprs.txt"));
    ASSERT_EQ(out.status, 0) << out.text;
    std::istringstream lines(out.text);
    std::string expected;
    int compared = 0;
    ExpressionParser p;
    for (const Expr& e : exprs) {
        // The line is read before either skip below; otherwise the following results would be
        // compared with the wrong expressions.
        ASSERT_TRUE(std::getline(lines, expected));
        if (expected == "SKIP") continue;
        if (e.ours.size() > ExpressionParser::kExpressionLimit) continue;
        EXPECT_EQ(p.Evaluate(e.ours), expected) << e.ours << "  vs python  " << e.python;
        ++compared;
    }
    // Guards against a run that passes because nearly everything was skipped: more than 700 of the
    // 1000 expressions must have been compared.
    EXPECT_GT(compared, 700);
}

}  // namespace
