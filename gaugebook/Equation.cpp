/*
 * Equation text is handled in two stages: GetEquation squeezes it into a short byte string in
 * which a keyword becomes one letter plus one or two index bytes, and the evaluators later work
 * from that string. TEquation scans the bytes one token ahead and builds a tree by recursive
 * descent, in node storage held inside the object. TEquationFloat flattens the tree into steps for
 * a small value stack, while TEquationBool walks it recursively; both get variables from a
 * callback. Parse has to succeed before Evaluate can. The first error code recorded stays until
 * Parse runs again, and until then Evaluate keeps failing.
 */
#include "gaugebook/Equation.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// Scanner tokens; 2 is the unary-minus node kind.
enum : uint8_t {
    // The numeric order carries meaning. ParseFactor accepts TK_GAIN to TK_NETFREQ as variables,
    // FloatVariable and ScanToken compute one code from another by offset, and Emit relies on
    // plus, minus and times being consecutive. A token inserted in the middle breaks these sums.
    TK_OPEN = 0,
    TK_CLOSE = 1,
    TK_NEGATE = 2,
    TK_PLUS = 3,
    TK_MINUS = 4,
    TK_TIMES = 5,
    TK_DIVIDE = 6,
    TK_NOT = 7,
    TK_AND = 8,
    TK_OR = 9,
    TK_NUMBER = 10,
    TK_GAIN = 11,       // "G"
    TK_OFFSET = 12,     // "O"
    TK_NOMINAL = 13,    // "N"
    TK_EXPONENT = 14,   // "E"
    TK_BOOLPARAM = 15,  // "B"
    TK_INTPARAM = 16,   // "I"
    TK_FLOATPARAM = 17, // "F"
    TK_TYPECHANNEL = 18,
    TK_TYPEVOLTAGE = 19,
    TK_TYPECURRENT = 20,
    TK_TYPEAC = 21,
    TK_TYPEDC = 22,
    TK_TYPESENSOR = 23,
    TK_PHASECHANNEL = 24,
    TK_PHASER = 25,
    TK_PHASES = 26,
    TK_PHASET = 27,
    TK_PHASEN = 28,
    TK_NETFREQ = 29,
    TK_END = 30,
    TK_OTHER = 31,
};

// Tells what follows the letter in the compiled text: IDX_FIXED writes the table's m_byFixed,
// IDX_CHANNEL one byte holding 1 to 99, IDX_SENSOR two bytes holding 1 to 9999.
enum IndexKind { IDX_FIXED, IDX_CHANNEL, IDX_SENSOR };

struct TVariableKeyword {
    const char* m_pszKeyword;
    char m_cLetter;
    IndexKind m_eIndex;
    // Written for IDX_FIXED entries. The values 252 to 255 lie above the largest channel number,
    // 99, so "typevoltage" and "typechannel5" can share the letter T and still be told apart by
    // the byte behind it.
    uint8_t m_byFixed;
};

// Tried in this order.
const TVariableKeyword kVariables[] = {
    {"gainchannel", 'G', IDX_CHANNEL, 0},    {"offsetchannel", 'O', IDX_CHANNEL, 0},
    {"nominalchannel", 'N', IDX_CHANNEL, 0}, {"exponentchannel", 'E', IDX_CHANNEL, 0},
    {"boolparam", 'B', IDX_CHANNEL, 0},      {"intparam", 'I', IDX_CHANNEL, 0},
    {"floatparam", 'F', IDX_CHANNEL, 0},     {"typevoltage", 'T', IDX_FIXED, 255},
    {"typecurrent", 'T', IDX_FIXED, 254},    {"typeac", 'T', IDX_FIXED, 253},
    {"typedc", 'T', IDX_FIXED, 252},         {"typechannel", 'T', IDX_CHANNEL, 0},
    {"typesensor", 't', IDX_SENSOR, 0},      {"phaser", 'P', IDX_FIXED, 255},
    {"phases", 'P', IDX_FIXED, 254},         {"phaset", 'P', IDX_FIXED, 253},
    {"phasen", 'P', IDX_FIXED, 252},         {"phasechannel", 'P', IDX_CHANNEL, 0},
    {"netfrequency", 'f', IDX_FIXED, 255},
};
constexpr int32_t kVariableCount = int32_t(sizeof kVariables / sizeof kVariables[0]);

// The keyword column of kVariables as a plain pointer array, the shape handed to FindKeyword.
// Entry i must stay the keyword of kVariables[i], because GetEquation uses the index found here to
// read the other table.
struct TVariableNames {
    const char* m_apszNames[kVariableCount]{};
    TVariableNames()
    {
        for (int32_t i = 0; i < kVariableCount; ++i)
            m_apszNames[i] = kVariables[i].m_pszKeyword;
    }
};

const char* const* VariableTable()
{
    static const TVariableNames names;
    return names.m_apszNames;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// ---------------------------------------------------------------- compile step

void TStrEquation::GetEquation(char* out)
{
    std::memset(out, 0, ORVKITE_EQUATION_SIZE);
    const int32_t len = int32_t(size());
    int32_t written = 0;
    // The last byte of the field stays free for the terminator.
    const int32_t room = ORVKITE_EQUATION_SIZE - 1;
    for (;;) {
        // A cursor outside the text ends the item just as a comma does. If that happens at once,
        // out stays empty and no error is set.
        if (m_iCursor < 0 || m_iCursor >= len)
            break;
        const char c = (*this)[size_t(m_iCursor)];
        if (c == ',')
            break;
        // Two slashes start a comment and end the equation, whereas a single slash falls through
        // to the operators below as a division.
        if (c == '/' && m_iCursor + 1 < len && (*this)[size_t(m_iCursor) + 1] == '/')
            break;
        // Blanks are dropped, so they take up none of the 79 usable bytes.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            ++m_iCursor;
            continue;
        }
        if (std::strchr("()*/-+|&!.", c) || IsDigit(c)) {
            if (written >= room) {
                SetError();
                break;
            }
            out[written++] = c;
            ++m_iCursor;
            continue;
        }
        const int32_t index = FindKeyword(VariableTable(), kVariableCount, false, true);
        if (index < 0) {
            // Neither a keyword nor an operator: "e" and "E" included, which
            // would otherwise be taken for the exponent-channel variable.
            SetError();
            break;
        }
        const TVariableKeyword& var = kVariables[index];
        m_iCursor += m_iLastKeywordLength;
        uint8_t bytes[2] = {var.m_byFixed, 0};
        int32_t width = 1;
        if (var.m_eIndex != IDX_FIXED) {
            uint32_t number = 0;
            // The number must follow the keyword; without a readable one the item is rejected. The
            // digits are stepped over separately afterwards, since the parse is given the cursor's
            // value and not the cursor itself.
            if (ParseUnsigned(&number, m_iCursor) != 0) {
                SetError();
                break;
            }
            while (m_iCursor < len && IsDigit((*this)[size_t(m_iCursor)]))
                ++m_iCursor;
            // The range is checked before the number is narrowed to bytes. Zero has to be refused
            // because a zero byte would end the compiled text, and 99 keeps channel numbers away
            // from the fixed codes 252 to 255.
            const uint32_t maximum = var.m_eIndex == IDX_SENSOR ? 9999 : 99;
            if (number < 1 || number > maximum) {
                SetError();
                break;
            }
            if (var.m_eIndex == IDX_SENSOR) {
                // Seven bits go into each byte, low part first, with the high bit set so that
                // neither byte can be zero and end the text early. Sensor 300 is 2 * 128 + 44,
                // which gives the bytes 172 and 130; ScanToken turns them back into (2 << 7) | 44
                // = 300.
                bytes[0] = uint8_t((number & 127) | 128);
                bytes[1] = uint8_t(((number >> 7) & 127) | 128);
                width = 2;
            } else {
                bytes[0] = uint8_t(number);
            }
        }
        // The letter and its index bytes go in together or not at all, with one byte left for the
        // terminator. With 77 bytes written, a channel variable still fits, since 77 + 1 + 1 is
        // 79; with 78 it is refused.
        if (written + 1 + width >= ORVKITE_EQUATION_SIZE) {
            SetError();
            break;
        }
        out[written++] = var.m_cLetter;
        for (int32_t i = 0; i < width; ++i)
            out[written++] = char(bytes[i]);
    }
    out[written] = 0;
    Skip(0);
}

// ---------------------------------------------------------------- nodes and parser

TEquation::TEquation(const char* compiled, void* userData) : m_pUserData(userData)
{
    // Read up to the terminator, never more than the field holds.
    const size_t n = compiled ? strnlen(compiled, sizeof m_szText - 1) : 0;
    // A null or empty text leaves the length at 0, which Parse later reports as EQ_ERR_OPERAND.
    if (n != 0)
        std::memcpy(m_szText, compiled, n);
    m_szText[n] = 0;
    m_iLength = int32_t(n);
}

TEquation::~TEquation() = default;

// Takes the next slot of m_Nodes and constructs a node there, so its child pointers start as null
// even when the slot was used by an earlier parse. Nodes are not freed one by one: Parse sets
// m_iNodes back to 0 and the storage is reused. On null the error code is already set.
TEquationNode* TEquation::NewNode(uint8_t kind)
{
    if (m_iNodes >= kMaxNodes) {
        SetErrorCode(EQ_ERR_CREATE);
        return nullptr;
    }
    auto* node = new (m_Nodes + sizeof(TEquationNode) * size_t(m_iNodes++)) TEquationNode;
    node->m_byKind = kind;
    return node;
}

// For failures during evaluation: m_bEvalFailed stops the evaluation in progress, while the error
// code tells the caller why. SetErrorCode alone does not stop Eval.
void TEquation::Fail(uint8_t code)
{
    SetErrorCode(code);
    m_bEvalFailed = 1;
}

// Keeps the first code, which lies closest to the cause. For "(1+" the missing operand sets
// EQ_ERR_OPERAND, and the missing parenthesis noticed while unwinding no longer replaces it.
void TEquation::SetErrorCode(uint8_t code)
{
    if (m_byError == 0)
        m_byError = code;
}

// Reads one token into m_byToken, with its value in m_dTokenNumber or m_sTokenIndex. Once an error
// is set it answers TK_END without reading on; this is what makes the parser's loops and recursion
// run out after a failure.
uint8_t TEquation::ScanToken()
{
    m_sTokenIndex = 0;
    m_dTokenNumber = 0;
    if (m_byError != 0 || m_iPos >= m_iLength)
        return m_byToken = TK_END;
    const char c = m_szText[m_iPos++];
    switch (c) {
    case '(': return m_byToken = TK_OPEN;
    case ')': return m_byToken = TK_CLOSE;
    case '+': return m_byToken = TK_PLUS;
    case '-': return m_byToken = TK_MINUS;
    case '*': return m_byToken = TK_TIMES;
    case '/': return m_byToken = TK_DIVIDE;
    case '!': return m_byToken = TK_NOT;
    case '&': return m_byToken = TK_AND;
    case '|': return m_byToken = TK_OR;
    default: break;
    }
    if (IsDigit(c) || c == '.') {
        const int32_t start = m_iPos - 1;
        // Collects digits and dots without judging them. The conversion below must then use up the
        // whole run, so "1.2.3" fails where the conversion stops, at the second dot.
        while (m_iPos < m_iLength && (IsDigit(m_szText[m_iPos]) || m_szText[m_iPos] == '.'))
            ++m_iPos;
        if (m_iPos - start > 79) {
            SetErrorCode(EQ_ERR_NUMBER);
            return m_byToken = TK_END;
        }
        double value = 0;
        auto res = std::from_chars(m_szText + start, m_szText + m_iPos, value, std::chars_format::fixed);
        if (res.ec != std::errc() || res.ptr != m_szText + m_iPos) {
            // "1.2.3" or a lone ".": not a number an operand could be made of.
            SetErrorCode(EQ_ERR_OPERAND);
            return m_byToken = TK_END;
        }
        m_dTokenNumber = value;
        return m_byToken = TK_NUMBER;
    }
    uint8_t token = TK_OTHER;
    switch (c) {
    case 'G': token = TK_GAIN; break;
    case 'O': token = TK_OFFSET; break;
    case 'N': token = TK_NOMINAL; break;
    case 'E': token = TK_EXPONENT; break;
    case 'B': token = TK_BOOLPARAM; break;
    case 'I': token = TK_INTPARAM; break;
    case 'F': token = TK_FLOATPARAM; break;
    case 'T': token = TK_TYPECHANNEL; break;
    case 't': token = TK_TYPESENSOR; break;
    case 'P': token = TK_PHASECHANNEL; break;
    case 'f': token = TK_NETFREQ; break;
    default: return m_byToken = TK_OTHER;
    }
    // Index bytes are taken by count and not by looking at them, because a channel number can
    // equal a character: channel 43 has the same byte as "+". The letter and its index must
    // therefore be read in one go.
    const int32_t width = token == TK_TYPESENSOR ? 2 : 1;
    if (m_iPos + width > m_iLength) {
        SetErrorCode(EQ_ERR_INDEX);
        return m_byToken = TK_END;
    }
    if (token == TK_TYPESENSOR) {
        const uint8_t first = uint8_t(m_szText[m_iPos]), second = uint8_t(m_szText[m_iPos + 1]);
        m_sTokenIndex = int16_t(((second & 127) << 7) | (first & 127));
    } else {
        // Going through int8_t gives the same result whether plain char is signed or not: bytes 1
        // to 99 stay as they are, and 252 to 255 become -4 to -1.
        m_sTokenIndex = int16_t(int8_t(m_szText[m_iPos]));
    }
    m_iPos += width;
    // Turns a fixed code into its own token by counting up from the channel token. For "typedc"
    // the byte 252 reads as -4, and 18 + 1 + 3 gives 22, TK_TYPEDC; for "phaser" 255 reads as -1,
    // and 24 + 1 + 0 gives 25, TK_PHASER.
    if ((token == TK_TYPECHANNEL || token == TK_PHASECHANNEL) && m_sTokenIndex >= -4 && m_sTokenIndex <= -1)
        token = uint8_t(token + 1 + (-1 - m_sTokenIndex));
    return m_byToken = token;
}

// Starts from a clean state, so it can be called again, and that is also how an error left by an
// evaluation is cleared. The first ScanToken loads the lookahead: the Parse functions expect
// m_byToken to be the first token of their part and, on success, leave it at the first token
// behind it.
bool TEquation::Parse()
{
    m_byError = 0;
    m_iPos = 0;
    m_pRoot = nullptr;
    m_iNodes = 0;
    if (m_iLength == 0) {
        SetErrorCode(EQ_ERR_OPERAND);
        return true;
    }
    ScanToken();
    if (m_byError == 0) {
        m_pRoot = ParseExpression();
        // A valid expression may stop early, as in "1)" or "2 3" with a foreign character between;
        // whatever token is left then makes the text invalid.
        if (m_byError == 0 && m_byToken != TK_END)
            SetErrorCode(EQ_ERR_TRAILING);
    }
    return m_byError != 0;
}

// Plus, minus, "&" and "|" share one level and group from the left. So "8-3-2" is (8-3)-2 = 3, and
// "1|0&0" is (1|0)&0, which is false; "&" does not bind tighter than "|".
TEquationNode* TEquation::ParseExpression()
{
    TEquationNode* left = ParseTerm();
    while (m_byToken == TK_PLUS || m_byToken == TK_MINUS || m_byToken == TK_AND || m_byToken == TK_OR) {
        TEquationNode* node = NewNode(m_byToken);
        if (!node)
            return left;
        node->m_pLeft = left;
        ScanToken();
        node->m_pRight = ParseTerm();
        left = node;
    }
    return left;
}

// Times and divide bind tighter than the operators in ParseExpression and also group from the
// left: "8/4/2" is (8/4)/2 = 1. After a missing operand, as in "1+*2", a node can be left with a
// null child, but the error is set by then and Parse reports failure.
TEquationNode* TEquation::ParseTerm()
{
    TEquationNode* left = ParseFactor();
    while (m_byToken == TK_TIMES || m_byToken == TK_DIVIDE) {
        TEquationNode* node = NewNode(m_byToken);
        if (!node)
            return left;
        node->m_pLeft = left;
        ScanToken();
        node->m_pRight = ParseFactor();
        left = node;
    }
    return left;
}

// Handles a parenthesis, a prefix operator, a number or a variable. Parentheses make no node and
// show up just in the shape of the tree.
TEquationNode* TEquation::ParseFactor()
{
    switch (m_byToken) {
    case TK_OPEN: {
        ScanToken();
        TEquationNode* inner = ParseExpression();
        if (m_byToken != TK_CLOSE)
            SetErrorCode(EQ_ERR_PARENTHESIS);
        else
            ScanToken();
        return inner;
    }
    case TK_MINUS:
    case TK_NOT: {
        // The operand is a factor, not a term, so the prefix binds tighter than any binary
        // operator: "-2*3" is (-2)*3. The single operand goes into m_pLeft. Minus gets a kind of
        // its own here because TK_MINUS stands for the subtraction of two operands.
        TEquationNode* node = NewNode(m_byToken == TK_MINUS ? TK_NEGATE : TK_NOT);
        if (!node)
            return nullptr;
        ScanToken();
        node->m_pLeft = ParseFactor();
        return node;
    }
    case TK_NUMBER: {
        TEquationNode* node = NewNode(TK_NUMBER);
        if (!node)
            return nullptr;
        node->m_dNumber = m_dTokenNumber;
        ScanToken();
        return node;
    }
    default:
        if (m_byToken >= TK_GAIN && m_byToken <= TK_NETFREQ) {
            TEquationNode* node = NewNode(m_byToken);
            if (!node)
                return nullptr;
            node->m_sIndex = m_sTokenIndex;
            ScanToken();
            return node;
        }
        SetErrorCode(EQ_ERR_OPERAND);
        return nullptr;
    }
}

// A non-zero answer from the callback means failure. The type behind result depends on the caller:
// TEquationBool passes a uint8_t, while TEquationFloat::Evaluate calls its callback directly with
// a float.
bool TEquation::Ask(OrvKiteEquationCallback_t callback, uint8_t id, int16_t index, void* result)
{
    if (!callback) {
        SetErrorCode(EQ_ERR_CALLBACK);
        return false;
    }
    OrvKiteEquationRequest_t request;
    request.byId = id;
    request.byZero = 0;
    request.sIndex = index;
    if (callback(request, result, m_pUserData) != 0) {
        SetErrorCode(EQ_ERR_CALLBACK);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- float evaluation

namespace {

// The steps of a float evaluation.
enum : uint8_t {
    STEP_NUMBER,      // push the number
    STEP_ASK,         // push the variable from the callback
    STEP_NEGATE,      // the top negated
    STEP_ADD,         // the top two: below + top
    STEP_SUBTRACT,    // below - top
    STEP_MULTIPLY,    // below * top
    STEP_DIVISOR,     // the top is a divisor: zero fails
    STEP_DIVIDE,      // top (the dividend, evaluated last) / below
    STEP_UNSUPPORTED, // a node the float evaluation has no value for
    // The operations with a number or a variable right of them, in one step.
    STEP_ADD_NUMBER,
    STEP_SUBTRACT_NUMBER,
    STEP_MULTIPLY_NUMBER,
    STEP_ADD_ASK,
    STEP_SUBTRACT_ASK,
    STEP_MULTIPLY_ASK,
    // A variable and a number right of it: the variable with the number.
    STEP_ASK_ADD_NUMBER,
    STEP_ASK_SUBTRACT_NUMBER,
    STEP_ASK_MULTIPLY_NUMBER,
    // Two variables: the left one with the right one (asked in that order).
    STEP_ASK_ADD_ASK,
    STEP_ASK_SUBTRACT_ASK,
    STEP_ASK_MULTIPLY_ASK,
    // A variable as the divisor: pushed, and zero fails.
    STEP_ASK_DIVISOR,
};

// The variable a float evaluation asks for a node, 0 for none.
uint8_t FloatVariable(uint8_t kind)
{
    // Both ranges run in the same order, so the distance from TK_GAIN is the distance between the
    // ids: TK_INTPARAM is 16, and 1 + (16 - 11) gives 6, EQ_VAR_INT_PARAM. The ids start at 1,
    // which leaves 0 free to mean that there is none.
    if (kind >= TK_GAIN && kind <= TK_FLOATPARAM)
        return uint8_t(EQ_VAR_GAIN_CHANNEL + (kind - TK_GAIN));
    return kind == TK_NETFREQ ? uint8_t(EQ_VAR_NET_FREQUENCY) : uint8_t(0);
}

OrvKiteEquationRequest_t Request(uint8_t id, int16_t index)
{
    OrvKiteEquationRequest_t request;
    request.byId = id;
    request.byZero = 0;
    request.sIndex = index;
    return request;
}

} // namespace

// Stands in for a null callback, so the evaluation loop needs no null check. An equation without
// variables still evaluates.
int32_t TEquationFloat::NoVariables(OrvKiteEquationRequest_t, void*, void*)
{
    return 1;
}

// There is no bounds check here: m_Steps is sized for two steps per node, and a change to Emit
// must keep to that. The fields are all written because the slot may hold old contents.
void TEquationFloat::AddStep(uint8_t op, uint8_t id, int16_t index, double number)
{
    TStep& step = m_Steps[m_iSteps++];
    step.m_Request = Request(id, index);
    step.m_Second = Request(0, 0);
    step.m_byOp = op;
    step.m_dNumber = number;
}

// Writes operands before their operator and merges simple operands into it. For "G\x03*2+O\x03"
// the product becomes one STEP_ASK_MULTIPLY_NUMBER and the sum one STEP_ADD_ASK: two steps for
// five nodes. Merging must keep the order in which variables are asked for, since that decides
// which failure is met first.
void TEquationFloat::Emit(const TEquationNode* node)
{
    if (!node) {
        AddStep(STEP_UNSUPPORTED);
        return;
    }
    switch (node->m_byKind) {
    case TK_NUMBER: AddStep(STEP_NUMBER, 0, 0, node->m_dNumber); return;
    case TK_NEGATE:
        if (!node->m_pLeft) {
            AddStep(STEP_UNSUPPORTED);
            return;
        }
        Emit(node->m_pLeft);
        AddStep(STEP_NEGATE);
        return;
    case TK_PLUS:
    case TK_MINUS:
    case TK_TIMES:
        if (!node->m_pLeft || !node->m_pRight) {
            AddStep(STEP_UNSUPPORTED);
            return;
        }
        {
            // A number or a variable on the right goes into the operation's step,
            // and a variable on the left too when the right is a number or a
            // variable.
            const int op = node->m_byKind - TK_PLUS; // 0 add, 1 subtract, 2 multiply
            const TEquationNode* left = node->m_pLeft;
            const TEquationNode* right = node->m_pRight;
            const uint8_t leftId = FloatVariable(left->m_byKind);
            const uint8_t id = FloatVariable(right->m_byKind);
            if (leftId != 0 && right->m_byKind == TK_NUMBER) {
                AddStep(uint8_t(STEP_ASK_ADD_NUMBER + op), leftId, left->m_sIndex, right->m_dNumber);
                return;
            }
            if (leftId != 0 && id != 0) {
                AddStep(uint8_t(STEP_ASK_ADD_ASK + op), leftId, left->m_sIndex);
                // AddStep has cleared the second request, so it is filled in afterwards in the
                // step just added.
                m_Steps[m_iSteps - 1].m_Second = Request(id, right->m_sIndex);
                return;
            }
            Emit(left);
            if (right->m_byKind == TK_NUMBER) {
                AddStep(uint8_t(STEP_ADD_NUMBER + op), 0, 0, right->m_dNumber);
            } else if (id != 0) {
                AddStep(uint8_t(STEP_ADD_ASK + op), id, right->m_sIndex);
            } else {
                Emit(right);
                AddStep(uint8_t(STEP_ADD + op));
            }
            return;
        }
    case TK_DIVIDE:
        // The divisor first, and no dividend when it is zero.
        if (!node->m_pLeft || !node->m_pRight) {
            AddStep(STEP_UNSUPPORTED);
            return;
        }
        // For "6/2" the steps push 2, check it, push 6 and then divide the top by the value below
        // it, giving 3. The zero check comes before the dividend's steps, so a zero divisor fails
        // without asking for the dividend's variables.
        if (const uint8_t id = FloatVariable(node->m_pRight->m_byKind)) {
            AddStep(STEP_ASK_DIVISOR, id, node->m_pRight->m_sIndex);
        } else {
            Emit(node->m_pRight);
            AddStep(STEP_DIVISOR);
        }
        Emit(node->m_pLeft);
        AddStep(STEP_DIVIDE);
        return;
    default: break;
    }
    // Kinds without a float value, such as "!" or the type and phase variables, become a failing
    // step. The failure is reported when evaluation reaches that step, so variables before it have
    // been asked for by then.
    const uint8_t id = FloatVariable(node->m_byKind);
    AddStep(id == 0 ? STEP_UNSUPPORTED : STEP_ASK, id, node->m_sIndex);
}

bool TEquationFloat::Evaluate(float* value)
{
    *value = 0;
    if (m_byError != 0 || !m_pRoot) {
        if (m_byError == 0)
            SetErrorCode(EQ_ERR_OPERAND);
        return true;
    }
    // The steps are built once per tree. The text is set in the constructor and a repeated Parse
    // builds the same tree in the same slots, so steps that were made for this root still fit.
    if (m_pStepsOf != m_pRoot) {
        m_iSteps = 0;
        Emit(m_pRoot);
        m_pStepsOf = m_pRoot;
    }
    m_bEvalFailed = 0;
    // The top of the stack is kept in `top`, the values below it in
    // `below`.  Every number and variable is a node of its own: the stack
    // never holds more values than there are nodes.
    double below[kMaxNodes + 1];
    double* under = below;
    double top = 0;
    // The callback may do anything, also to this object: what the loop
    // needs is read before it.
    const OrvKiteEquationCallback_t callback = m_pCallback;
    void* const userData = m_pUserData;
    // The variable of a request, false (and the evaluation failed) when
    // the callback does not give it; the failure is laid out of the way.
    double asked = 0;
    auto ask = [&](OrvKiteEquationRequest_t request) {
        float v = 0;
        if (__builtin_expect(callback(request, &v, userData) != 0, 0)) {
            SetErrorCode(EQ_ERR_CALLBACK);
            m_bEvalFailed = 1;
            return false;
        }
        // Variables arrive as float, but the arithmetic runs in double and is narrowed to float
        // once, at the end.
        asked = v;
        return true;
    };
    const TStep* const end = m_Steps + m_iSteps;
    for (const TStep* step = m_Steps; step != end; ++step) {
        switch (step->m_byOp) {
        case STEP_NUMBER:
            *under++ = top;
            top = step->m_dNumber;
            break;
        case STEP_ASK:
            if (!ask(step->m_Request))
                return true;
            *under++ = top;
            top = asked;
            break;
        case STEP_NEGATE: top = -top; break;
        case STEP_ADD: top = *--under + top; break;
        case STEP_SUBTRACT: top = *--under - top; break;
        case STEP_MULTIPLY: top = *--under * top; break;
        case STEP_DIVISOR:
            if (top == 0) {
                Fail(EQ_ERR_DIVISION);
                return true;
            }
            break;
        case STEP_DIVIDE: top = top / *--under; break;
        case STEP_ADD_NUMBER: top += step->m_dNumber; break;
        case STEP_SUBTRACT_NUMBER: top -= step->m_dNumber; break;
        case STEP_MULTIPLY_NUMBER: top *= step->m_dNumber; break;
        case STEP_ADD_ASK:
            if (!ask(step->m_Request))
                return true;
            top += asked;
            break;
        case STEP_SUBTRACT_ASK:
            if (!ask(step->m_Request))
                return true;
            top -= asked;
            break;
        case STEP_MULTIPLY_ASK:
            if (!ask(step->m_Request))
                return true;
            top *= asked;
            break;
        case STEP_ASK_ADD_NUMBER:
            if (!ask(step->m_Request))
                return true;
            *under++ = top;
            top = asked + step->m_dNumber;
            break;
        case STEP_ASK_SUBTRACT_NUMBER:
            if (!ask(step->m_Request))
                return true;
            *under++ = top;
            top = asked - step->m_dNumber;
            break;
        case STEP_ASK_MULTIPLY_NUMBER:
            if (!ask(step->m_Request))
                return true;
            *under++ = top;
            top = asked * step->m_dNumber;
            break;
        case STEP_ASK_ADD_ASK:
        case STEP_ASK_SUBTRACT_ASK:
        case STEP_ASK_MULTIPLY_ASK: {
            if (!ask(step->m_Request))
                return true;
            // Kept aside because the second request overwrites asked.
            const double left = asked;
            if (!ask(step->m_Second))
                return true;
            *under++ = top;
            top = step->m_byOp == STEP_ASK_ADD_ASK        ? left + asked
                  : step->m_byOp == STEP_ASK_SUBTRACT_ASK ? left - asked
                                                          : left * asked;
            break;
        }
        case STEP_ASK_DIVISOR:
            if (!ask(step->m_Request))
                return true;
            if (asked == 0) {
                Fail(EQ_ERR_DIVISION);
                return true;
            }
            *under++ = top;
            top = asked;
            break;
        case STEP_UNSUPPORTED: Fail(EQ_ERR_UNSUPPORTED); return true;
        default: __builtin_unreachable(); // Emit makes no other step
        }
    }
    *value = float(top);
    return false;
}

// ---------------------------------------------------------------- boolean evaluation

bool TEquationBool::Eval(const TEquationNode* node)
{
    if (m_bEvalFailed)
        return false;
    if (!node) {
        Fail(EQ_ERR_UNSUPPORTED);
        return false;
    }
    switch (node->m_byKind) {
    case TK_NUMBER: return node->m_dNumber != 0;
    case TK_NOT:
        if (!node->m_pLeft) {
            Fail(EQ_ERR_UNSUPPORTED);
            return false;
        }
        // A failed operand comes back as false, and a bare negation would turn that into true; the
        // second test keeps the answer false.
        return !Eval(node->m_pLeft) && !m_bEvalFailed;
    case TK_AND:
    case TK_OR: {
        if (!node->m_pLeft || !node->m_pRight) {
            Fail(EQ_ERR_UNSUPPORTED);
            return false;
        }
        const bool left = Eval(node->m_pLeft);
        if (m_bEvalFailed)
            return false;
        // When the left side decides the result, the right side is not evaluated. In "1|typeac"
        // the callback is not asked, and an unsupported or failing right side goes unnoticed.
        if (node->m_byKind == TK_AND ? !left : left)
            return left;
        const bool right = Eval(node->m_pRight);
        return m_bEvalFailed ? false : right;
    }
    default: break;
    }
    uint8_t id = 0;
    // Maps the type and phase kinds to callback ids. Arithmetic operators, unary minus and the
    // variables of the float evaluation end in the default branch as unsupported.
    switch (node->m_byKind) {
    case TK_TYPEVOLTAGE: id = EQ_VAR_TYPE_VOLTAGE; break;
    case TK_TYPECURRENT: id = EQ_VAR_TYPE_CURRENT; break;
    case TK_TYPEAC: id = EQ_VAR_TYPE_AC; break;
    case TK_TYPEDC: id = EQ_VAR_TYPE_DC; break;
    case TK_TYPECHANNEL: id = EQ_VAR_TYPE_CHANNEL; break;
    case TK_TYPESENSOR: id = EQ_VAR_TYPE_SENSOR; break;
    case TK_PHASER: id = EQ_VAR_PHASE_R; break;
    case TK_PHASES: id = EQ_VAR_PHASE_S; break;
    case TK_PHASET: id = EQ_VAR_PHASE_T; break;
    case TK_PHASEN: id = EQ_VAR_PHASE_N; break;
    case TK_PHASECHANNEL: id = EQ_VAR_PHASE_CHANNEL; break;
    default: Fail(EQ_ERR_UNSUPPORTED); return false;
    }
    uint8_t truth = 0;
    if (!Ask(m_pCallback, id, node->m_sIndex, &truth)) {
        m_bEvalFailed = 1;
        return false;
    }
    return truth != 0;
}

bool TEquationBool::Evaluate(uint8_t* truth)
{
    *truth = 0;
    if (m_byError != 0 || !m_pRoot) {
        if (m_byError == 0)
            SetErrorCode(EQ_ERR_OPERAND);
        return true;
    }
    // Must be cleared before the walk, because Eval gives up immediately while the flag is set.
    m_bEvalFailed = 0;
    const bool result = Eval(m_pRoot);
    if (m_bEvalFailed)
        return true;
    *truth = result ? 1 : 0;
    return false;
}

// ---------------------------------------------------------------- one-shot helpers

namespace {

// The evaluator lives on the stack and holds its own nodes: an equation
// costs no allocation.
template <typename TEq, typename TOut>
uint8_t EvaluateOnce(const char* compiled, TOut* out, OrvKiteEquationCallback_t callback, void* userData)
{
    TEq eq(compiled, callback, userData);
    uint8_t code = EQ_OK;
    // The order matters: Evaluate needs the tree, and "||" skips it when Parse fails. The fallback
    // code keeps a failure from being answered as EQ_OK if no error code was recorded.
    if (eq.Parse() || eq.Evaluate(out))
        code = eq.ErrorCode() ? eq.ErrorCode() : uint8_t(EQ_ERR_CREATE);
    return code;
}

} // namespace

uint8_t EvaluateEquationFloat(const char* compiled, float* value, OrvKiteEquationCallback_t callback,
                              void* userData)
{
    return EvaluateOnce<TEquationFloat>(compiled, value, callback, userData);
}

uint8_t EvaluateEquationBool(const char* compiled, uint8_t* truth, OrvKiteEquationCallback_t callback,
                             void* userData)
{
    return EvaluateOnce<TEquationBool>(compiled, truth, callback, userData);
}
