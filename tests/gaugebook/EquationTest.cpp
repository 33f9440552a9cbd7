// Equation compile step, parser and float / boolean evaluation.
#include "gaugebook/Equation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Follows an equation through its stages: TStrEquation compiles source text into a zero-terminated
// field of at most 79 characters, the parser turns those bytes into a tree, and evaluation gives a
// float or a boolean, asking a callback for variables. Answer serves these requests from the
// TAnswers passed as user data and logs them, so the tests can check their order and number. In
// float equations a parse error leaves the result alone, while an evaluation error sets it to 0.
struct TCompiled {
    bool error;
    std::string bytes;
};

TCompiled Compile(const std::string& source)
{
    TStrEquation eq(source);
    char out[ORVKITE_EQUATION_SIZE];
    // The 0x55 fill shows whether GetEquation clears the field up to its last byte and not just to
    // the terminator.
    std::memset(out, 0x55, sizeof out);
    eq.GetEquation(out);
    // Zero behind the terminator.
    size_t n = strnlen(out, sizeof out);
    EXPECT_LT(n, sizeof out);
    for (size_t i = n; i < sizeof out; ++i)
        EXPECT_EQ(out[i], 0) << source << " byte " << i;
    return {eq.IsError(), std::string(out, n)};
}

TEST(EquationCompileTest, ByteForms)
{
    // A variable becomes a letter and an index: gainchannel3 is G and 3. Fixed names use negative
    // indexes, so typevoltage is T with 0xFF, which is -1. A sensor number takes two bytes of
    // seven bits each, low part first, with the top bit set so that neither is zero: 300 is 2 *
    // 128 + 44, giving 0xAC and 0x82. Channel numbers run from 1 to 99 and sensor numbers from 1
    // to 9999.
    struct Case {
        const char* source;
        bool error;
        std::string bytes;
    } cases[] = {
        {"gainchannel3 * 2 + offsetchannel3", false, std::string("G\x03*2+O\x03")},
        {"GAINCHANNEL3 * 2 + OFFSETCHANNEL3", false, std::string("G\x03*2+O\x03")},
        {"1 2", false, "12"},
        {"typevoltage&!phasen", false, "T\xff&!P\xfc"},
        {"typecurrent|typeac|typedc", false, "T\xfe|T\xfd|T\xfc"},
        {"phaser phases phaset", false, "P\xffP\xfeP\xfd"},
        {"typechannel12 & phasechannel99", false, "T\x0c&P\x63"},
        {"typesensor300", false, "t\xac\x82"},
        {"typesensor9999", false, "t\x8f\xce"},
        {"nominalchannel1/exponentchannel2", false, "N\x01/E\x02"},
        {"boolparam1+intparam2+floatparam12", false, "B\x01+I\x02+F\x0c"},
        {"netfrequency*0.5", false, "f\xff*0.5"},
        {"(1+2)*3, next", false, "(1+2)*3"},
        {"1+2 // comment", false, "1+2"},
        {"4/2", false, "4/2"},
        {"", false, ""},
        {"typesensor10000", true, ""},
        {"typesensor0", true, ""},
        {"phasechannel0", true, ""},
        {"phasechannel", true, ""},
        {"gainchannel100", true, ""},
        {"1+x", true, "1+"},
        {"1e5", true, "1"},
        {"E", true, ""},
        {"voltage", true, ""},
    };
    for (const Case& c : cases) {
        TCompiled r = Compile(c.source);
        EXPECT_EQ(r.error, c.error) << c.source;
        // After an error the bytes compiled so far remain: 1+x leaves 1+, and 1e5 leaves 1 because
        // there is no exponent notation.
        EXPECT_EQ(r.bytes, c.bytes) << c.source;
    }
}

TEST(EquationCompileTest, LengthLimit)
{
    // 79 characters fit, the 80th does not.
    EXPECT_FALSE(Compile(std::string(79, '1')).error);
    EXPECT_EQ(Compile(std::string(79, '1')).bytes.size(), 79u);
    EXPECT_FALSE(Compile(std::string(79, '1') + "   ").error);
    EXPECT_TRUE(Compile(std::string(80, '1')).error);
    // A variable whose index would not leave room for the terminator.
    EXPECT_TRUE(Compile(std::string(78, '1') + "gainchannel1").error);
    // A channel variable takes two bytes, so 77 + 2 = 79 fits and 78 + 2 does not. A sensor takes
    // three, which moves the limit to 76 digits.
    EXPECT_FALSE(Compile(std::string(77, '1') + "gainchannel1").error);
    EXPECT_TRUE(Compile(std::string(77, '1') + "typesensor1").error);
    EXPECT_FALSE(Compile(std::string(76, '1') + "typesensor1").error);
}

// Compiling does not match parentheses: the comma ends the item, (1 is accepted, and the parser
// finds the missing bracket. A compile without error therefore does not prove that the equation
// can be evaluated.
TEST(EquationCompileTest, CommaInsideParenthesesEndsTheItem)
{
    TCompiled r = Compile("(1,2)");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.bytes, "(1");
    float value = 0;
    EXPECT_EQ(EvaluateEquationFloat(r.bytes.c_str(), &value, nullptr, nullptr), EQ_ERR_PARENTHESIS);
}

// Each GetEquation call takes the next item and drops the blanks around it, so a caller must ask
// in the order of the text. Past the last item the result is empty.
TEST(EquationCompileTest, MovesPastTheItem)
{
    TStrEquation eq("1+2, phaser ,3");
    char out[ORVKITE_EQUATION_SIZE];
    eq.GetEquation(out);
    EXPECT_STREQ(out, "1+2");
    eq.GetEquation(out);
    EXPECT_STREQ(out, "P\xff");
    eq.GetEquation(out);
    EXPECT_STREQ(out, "3");
    eq.GetEquation(out);
    EXPECT_STREQ(out, "");
}

// Callback that answers from a table and records every request.
struct TAnswers {
    std::map<std::pair<int, int>, float> floats;
    std::map<std::pair<int, int>, uint8_t> bools;
    std::vector<std::pair<int, int>> asked;
    bool fail = false;
    int answers = -1; // fails once this many requests were answered, -1 never
};

// Returns 0 with the result written, or nonzero to refuse, in which case the result is left alone.
int32_t Answer(OrvKiteEquationRequest_t request, void* result, void* user)
{
    auto* a = static_cast<TAnswers*>(user);
    a->asked.emplace_back(request.byId, request.sIndex);
    EXPECT_EQ(request.byZero, 0);
    // The log already holds the current request, so answers = 1 lets the first through and refuses
    // the second.
    if (a->fail || (a->answers >= 0 && int(a->asked.size()) > a->answers))
        return 5;
    const auto key = std::make_pair(int(request.byId), int(request.sIndex));
    // The id decides what the result pointer leads to: one byte for the booleans 8 to 18, a float
    // otherwise.
    if (request.byId >= 8 && request.byId <= 18) {
        auto it = a->bools.find(key);
        if (it == a->bools.end())
            return 1;
        *static_cast<uint8_t*>(result) = it->second;
        return 0;
    }
    auto it = a->floats.find(key);
    if (it == a->floats.end())
        return 1;
    *static_cast<float*>(result) = it->second;
    return 0;
}

TEST(EquationEvaluateTest, FloatResultsAndErrors)
{
    // Among the parse errors, 2 is a missing or malformed operand, 3 text left over behind a whole
    // expression, 4 a variable without its full index and 6 an unclosed parenthesis. 7 is division
    // by zero and 9 a boolean term in a float equation. Blanks are not skipped here: 1 2 gives 3,
    // though the compile step would have joined it to 12.
    struct Case {
        const char* compiled;
        uint8_t code;
        float value;
    } cases[] = {
        {"1+2*3", 0, 7}, {"8/2/2", 0, 2}, {"1-2-3", 0, -4}, {"2*-3", 0, -6}, {"-(1+1)", 0, -2},
        {"--2", 0, 2},   {"0.5*4", 0, 2}, {"((3))", 0, 3},  {"1/0", 7, 0},   {"1/(2-2)", 7, 0},
        {"", 2, 0},      {"(1+2", 6, 0},  {"1+", 2, 0},     {"1)", 3, 0},    {"*2", 2, 0},
        {"!1", 9, 0},    {"1&1", 9, 0},   {"1|0", 9, 0},    {"-!1", 9, 0},   {"1e5", 3, 0},
        {"1 2", 3, 0},   {"1.2.3", 2, 0}, {".", 2, 0},      {"G", 4, 0},     {"t\x81", 4, 0},
        {"T\xff", 9, 0}, {"P\x01", 9, 0},
    };
    for (const Case& c : cases) {
        TAnswers a;
        float value = 99;
        const uint8_t code = EvaluateEquationFloat(c.compiled, &value, Answer, &a);
        EXPECT_EQ(code, c.code) << c.compiled;
        if (c.code == 0 || c.code >= 7)
            EXPECT_EQ(value, c.value) << c.compiled;
        else
            EXPECT_EQ(value, 99) << c.compiled << ": untouched after a failed parse";
    }
    float value = 0;
    // Only 79 bytes of a longer text are read: the field's last byte is its end.
    EXPECT_EQ(EvaluateEquationFloat((std::string(79, '1') + "+").c_str(), &value, Answer, nullptr), 0);
    EXPECT_EQ(EvaluateEquationFloat((std::string(40, '1') + "." + std::string(38, '1')).c_str(), &value,
                                    Answer, nullptr),
              0);
    // A null text gives the same code as an empty one.
    EXPECT_EQ(EvaluateEquationFloat(nullptr, &value, Answer, nullptr), 2);
}

TEST(EquationEvaluateTest, ChannelVariablesThroughTheCallback)
{
    TStrEquation src("gainchannel3 * 2 + offsetchannel3");
    char eq[ORVKITE_EQUATION_SIZE];
    src.GetEquation(eq);
    ASSERT_FALSE(src.IsError());

    TAnswers a;
    a.floats[{1, 3}] = 1.5f;
    a.floats[{2, 3}] = -0.25f;
    float value = 0;
    EXPECT_EQ(EvaluateEquationFloat(eq, &value, Answer, &a), 0);
    EXPECT_FLOAT_EQ(value, 2.75f);
    EXPECT_EQ(a.asked, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));

    // Every float variable with its id.
    TStrEquation all("nominalchannel4+exponentchannel5+boolparam6+intparam7+floatparam8+netfrequency");
    all.GetEquation(eq);
    TAnswers b;
    // The values add up to 65: 1 + 2 + 3 + 4 + 5 + 50. The net frequency carries no number and is
    // asked with index -1.
    b.floats = {{{3, 4}, 1}, {{4, 5}, 2}, {{5, 6}, 3}, {{6, 7}, 4}, {{7, 8}, 5}, {{19, -1}, 50}};
    EXPECT_EQ(EvaluateEquationFloat(eq, &value, Answer, &b), 0);
    EXPECT_EQ(value, 65);

    // A callback that cannot answer: error 8, value 0, nothing asked afterwards.
    TAnswers failing;
    failing.fail = true;
    value = 5;
    // The first GetEquation consumed the item; without Reset the next call would give an empty
    // text.
    src.Reset();
    src.GetEquation(eq);
    EXPECT_EQ(EvaluateEquationFloat(eq, &value, Answer, &failing), 8);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(failing.asked.size(), 1u);
    EXPECT_EQ(EvaluateEquationFloat(eq, &value, nullptr, nullptr), 8);
    // Division asks the divisor first and stops at zero.
    TAnswers zero;
    zero.floats[{1, 1}] = 0;
    std::string div = "O\x02/G\x01";
    EXPECT_EQ(EvaluateEquationFloat(div.c_str(), &value, Answer, &zero), 7);
    // The offset on the left is not asked, so a callback must not rely on requests coming in text
    // order.
    EXPECT_EQ(zero.asked, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST(EquationEvaluateTest, BooleanConditions)
{
    TStrEquation src("typevoltage&!phasen");
    char eq[ORVKITE_EQUATION_SIZE];
    src.GetEquation(eq);
    TAnswers a;
    // The index bytes 0xFF and 0xFC arrive sign-extended as -1 and -4.
    a.bools[{8, -1}] = 1;
    a.bools[{17, -4}] = 0;
    uint8_t truth = 7;
    EXPECT_EQ(EvaluateEquationBool(eq, &truth, Answer, &a), 0);
    EXPECT_EQ(truth, 1);
    EXPECT_EQ(a.asked, (std::vector<std::pair<int, int>>{{8, -1}, {17, -4}}));

    TAnswers notVoltage;
    notVoltage.bools[{8, -1}] = 0;
    EXPECT_EQ(EvaluateEquationBool(eq, &truth, Answer, &notVoltage), 0);
    EXPECT_EQ(truth, 0);
    EXPECT_EQ(notVoltage.asked.size(), 1u) << "the right side of a false & is not asked";

    // The empty tables would refuse any request, so code 0 also shows that the constant on the
    // left settles the result.
    TAnswers none;
    EXPECT_EQ(EvaluateEquationBool("0&T\xff", &truth, Answer, &none), 0);
    EXPECT_EQ(truth, 0);
    EXPECT_EQ(EvaluateEquationBool("1|T\xff", &truth, Answer, &none), 0);
    EXPECT_EQ(truth, 1);
    EXPECT_TRUE(none.asked.empty());

    // Every boolean variable with its id and index.
    TStrEquation all("typecurrent|typeac|typedc|typechannel2|typesensor300|phaser|phases|phaset|"
                     "phasechannel7");
    all.GetEquation(eq);
    TAnswers every;
    // Just the last entry is true, so the | chain has to ask nine times before it is settled.
    // Sensor 300 arrives rejoined from its two bytes.
    every.bools = {{{9, -2}, 0},  {{10, -3}, 0}, {{11, -4}, 0}, {{12, 2}, 0}, {{13, 300}, 0},
                   {{14, -1}, 0}, {{15, -2}, 0}, {{16, -3}, 0}, {{18, 7}, 1}};
    EXPECT_EQ(EvaluateEquationBool(eq, &truth, Answer, &every), 0);
    EXPECT_EQ(truth, 1);
    EXPECT_EQ(every.asked.size(), 9u);

    // Arithmetic gives 9 here, the mirror of boolean terms in a float equation, while parse errors
    // keep their codes.
    struct Case {
        const char* compiled;
        uint8_t code;
    } errors[] = {{"1+1", 9}, {"-1", 9}, {"G\x01", 9}, {"f\xff", 9}, {"2*1", 9}, {"", 2}, {"(1", 6}};
    for (const Case& c : errors) {
        truth = 3;
        EXPECT_EQ(EvaluateEquationBool(c.compiled, &truth, Answer, &none), c.code) << c.compiled;
    }
    TAnswers failing;
    failing.fail = true;
    EXPECT_EQ(EvaluateEquationBool("T\xff", &truth, Answer, &failing), 8);
    EXPECT_EQ(truth, 0);
}

TEST(EquationParseTest, TreeShape)
{
    // 8/2/2 groups to the left: (8/2)/2.
    TEquation eq("8/2/2", nullptr);
    ASSERT_FALSE(eq.Parse());
    const TEquationNode* root = eq.Root();
    ASSERT_NE(root, nullptr);
    // Kind 6 is division. Grouped to the right, the text would mean 8/(2/2), which is 8 instead of
    // 2.
    EXPECT_EQ(root->m_byKind, 6);
    ASSERT_NE(root->m_pLeft, nullptr);
    EXPECT_EQ(root->m_pLeft->m_byKind, 6);
    ASSERT_NE(root->m_pRight, nullptr);
    EXPECT_EQ(root->m_pRight->m_dNumber, 2);
    TEquation neg("-3", nullptr);
    ASSERT_FALSE(neg.Parse());
    // Kind 2 is negation, a node without a right child.
    EXPECT_EQ(neg.Root()->m_byKind, 2);
    EXPECT_EQ(neg.Root()->m_pRight, nullptr);
}

} // namespace

namespace {

// Every form of step the evaluation fuses a variable into: the value of
// each, the same again from the steps kept by the equation, and a
// callback failing at any of its requests stops it there with error 8 and
// the value 0.
TEST(EquationEvaluateTest, EveryAskingStepGivesItsValueAndStopsAtAFailedRequest)
{
    const double g = 1.5, o = -0.25; // G1 and O1
    struct Case {
        std::string compiled;
        float value;
    } cases[] = {
        {"G\x01+O\x01", float(g + o)},
        {"G\x01-O\x01", float(g - o)},
        {"O\x01*G\x01", float(o * g)},
        {"2/G\x01", float(2 / g)},
        {"O\x01/G\x01/G\x01", float(o / g / g)},
        {"(G\x01*O\x01-G\x01)/O\x01", float((g * o - g) / o)},
        {"(G\x01*2+O\x01)/(O\x01-G\x01)", float((g * 2 + o) / (o - g))},
        {"G\x01*2+O\x01", float(g * 2 + o)},
        {"G\x01-2-O\x01", float(g - 2 - o)},
        {"(G\x01+0.5)*O\x01", float((g + 0.5) * o)},
        {"O\x01*4-G\x01+G\x01*O\x01", float(o * 4 - g + g * o)},
        {"G\x01", 1.5f},
        {"G\x01+2", 3.5f},
        {"G\x01-2", -0.5f},
        {"G\x01*2", 3},
        {"2+G\x01", 3.5f},
        {"2-G\x01", 0.5f},
        {"2*G\x01", 3},
        {"-G\x01", -1.5f},
        {"G\x01/O\x01", -6},
        {"G\x01*O\x01+G\x01", 1.125f},
        {"2*(G\x01+1)", 5},
        {"G\x01-O\x01*G\x01", 1.875f},
        {"(O\x01-G\x01)*(G\x01+O\x01)", -2.1875f},
    };
    for (const Case& c : cases) {
        TAnswers a;
        a.floats[{1, 1}] = float(g);
        a.floats[{2, 1}] = float(o);
        float value = 99;
        EXPECT_EQ(EvaluateEquationFloat(c.compiled.c_str(), &value, Answer, &a), 0) << c.compiled;
        EXPECT_FLOAT_EQ(value, c.value) << c.compiled;
        // The variables here have index 1 and no other byte has that value, so counting it gives
        // the requests. A variable used twice is asked twice.
        const int asks = int(std::count(c.compiled.begin(), c.compiled.end(), '\x01'));
        EXPECT_EQ(int(a.asked.size()), asks) << c.compiled;
        // Parsed once and evaluated twice: an evaluation must not use up or alter the kept steps.
        TEquationFloat kept(c.compiled.c_str(), Answer, &a);
        ASSERT_FALSE(kept.Parse()) << c.compiled;
        for (int again = 0; again < 2; ++again) {
            float v = 99;
            EXPECT_FALSE(kept.Evaluate(&v)) << c.compiled;
            EXPECT_EQ(v, value) << c.compiled << " evaluated again";
        }
        for (int answered = 0; answered < asks; ++answered) {
            TAnswers failing = a;
            // The copy brings along the log of a, which would throw off the count in Answer.
            failing.asked.clear();
            failing.answers = answered;
            value = 99;
            EXPECT_EQ(EvaluateEquationFloat(c.compiled.c_str(), &value, Answer, &failing), 8)
                << c.compiled << " failing after " << answered;
            EXPECT_EQ(value, 0) << c.compiled;
            // The refused request is logged too, hence one more than were answered: with three
            // variables the logs have 1, 2 and 3 entries.
            EXPECT_EQ(int(failing.asked.size()), answered + 1) << c.compiled;
        }
    }
}

// The equation holds its own nodes: the longest texts, with a node for
// every character, are parsed and evaluated whole, and a parse run again
// makes the same tree anew.
TEST(EquationParseTest, EveryCharacterANode)
{
    std::string sum = "1";
    // Grows by two from 1 to 79 characters: 40 ones and 39 plus signs, so 79 nodes.
    while (sum.size() + 2 < ORVKITE_EQUATION_SIZE)
        sum += "+1";
    ASSERT_EQ(sum.size(), 79u);
    float value = 0;
    EXPECT_EQ(EvaluateEquationFloat(sum.c_str(), &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 40);
    // 78 signs are an even number and cancel out; the 77 negations below are odd and turn 0 into
    // 1.
    const std::string negated = std::string(78, '-') + "5";
    EXPECT_EQ(EvaluateEquationFloat(negated.c_str(), &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 5);
    uint8_t truth = 7;
    EXPECT_EQ(EvaluateEquationBool((std::string(77, '!') + "0").c_str(), &truth, nullptr, nullptr), 0);
    EXPECT_EQ(truth, 1);

    TEquation eq(sum.c_str(), nullptr);
    for (int run = 0; run < 2; ++run) {
        ASSERT_FALSE(eq.Parse());
        int numbers = 0;
        // The sum groups to the left, so walking left passes 39 plus nodes, each with a number on
        // its right, and ends at the first 1, which has no children: 39 + 1 = 40.
        for (const TEquationNode* n = eq.Root(); n != nullptr; n = n->m_pLeft)
            numbers += n->m_pRight != nullptr || n->m_pLeft == nullptr ? 1 : 0;
        EXPECT_EQ(numbers, 40) << "run " << run;
    }
}

} // namespace
