#include "gaugebook/Equation.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// Scanner tokens; 2 is the unary-minus node kind.
enum : uint8_t {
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

enum IndexKind { IDX_FIXED, IDX_CHANNEL, IDX_SENSOR };

struct TVariableKeyword {
    const char* m_pszKeyword;
    char m_cLetter;
    IndexKind m_eIndex;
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
        if (m_iCursor < 0 || m_iCursor >= len)
            break;
        const char c = (*this)[size_t(m_iCursor)];
        if (c == ',')
            break;
        if (c == '/' && m_iCursor + 1 < len && (*this)[size_t(m_iCursor) + 1] == '/')
            break;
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
            if (ParseUnsigned(&number, m_iCursor) != 0) {
                SetError();
                break;
            }
            while (m_iCursor < len && IsDigit((*this)[size_t(m_iCursor)]))
                ++m_iCursor;
            const uint32_t maximum = var.m_eIndex == IDX_SENSOR ? 9999 : 99;
            if (number < 1 || number > maximum) {
                SetError();
                break;
            }
            if (var.m_eIndex == IDX_SENSOR) {
                bytes[0] = uint8_t((number & 127) | 128);
                bytes[1] = uint8_t(((number >> 7) & 127) | 128);
                width = 2;
            } else {
                bytes[0] = uint8_t(number);
            }
        }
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

TEquationNode::~TEquationNode()
{
    delete m_pLeft;
    delete m_pRight;
}

TEquation::TEquation(const char* compiled, void* userData) : m_pUserData(userData)
{
    std::memset(m_szText, 0, sizeof m_szText);
    if (compiled) {
        // Read up to the terminator, never more than the field holds.
        size_t n = strnlen(compiled, sizeof m_szText - 1);
        std::memcpy(m_szText, compiled, n);
    }
    m_iLength = int32_t(std::strlen(m_szText));
}

TEquation::~TEquation()
{
    delete m_pRoot;
}

void TEquation::Fail(uint8_t code)
{
    SetErrorCode(code);
    m_bEvalFailed = 1;
}

void TEquation::SetErrorCode(uint8_t code)
{
    if (m_byError == 0)
        m_byError = code;
}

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
    const int32_t width = token == TK_TYPESENSOR ? 2 : 1;
    if (m_iPos + width > m_iLength) {
        SetErrorCode(EQ_ERR_INDEX);
        return m_byToken = TK_END;
    }
    if (token == TK_TYPESENSOR) {
        const uint8_t first = uint8_t(m_szText[m_iPos]), second = uint8_t(m_szText[m_iPos + 1]);
        m_sTokenIndex = int16_t(((second & 127) << 7) | (first & 127));
    } else {
        m_sTokenIndex = int16_t(int8_t(m_szText[m_iPos]));
    }
    m_iPos += width;
    if ((token == TK_TYPECHANNEL || token == TK_PHASECHANNEL) && m_sTokenIndex >= -4 && m_sTokenIndex <= -1)
        token = uint8_t(token + 1 + (-1 - m_sTokenIndex));
    return m_byToken = token;
}

bool TEquation::Parse()
{
    m_byError = 0;
    m_iPos = 0;
    delete m_pRoot;
    m_pRoot = nullptr;
    if (m_iLength == 0) {
        SetErrorCode(EQ_ERR_OPERAND);
        return true;
    }
    ScanToken();
    if (m_byError == 0) {
        m_pRoot = ParseExpression();
        if (m_byError == 0 && m_byToken != TK_END)
            SetErrorCode(EQ_ERR_TRAILING);
    }
    return m_byError != 0;
}

TEquationNode* TEquation::ParseExpression()
{
    TEquationNode* left = ParseTerm();
    while (m_byToken == TK_PLUS || m_byToken == TK_MINUS || m_byToken == TK_AND || m_byToken == TK_OR) {
        auto* node = new TEquationNode;
        node->m_byKind = m_byToken;
        node->m_pLeft = left;
        ScanToken();
        node->m_pRight = ParseTerm();
        left = node;
    }
    return left;
}

TEquationNode* TEquation::ParseTerm()
{
    TEquationNode* left = ParseFactor();
    while (m_byToken == TK_TIMES || m_byToken == TK_DIVIDE) {
        auto* node = new TEquationNode;
        node->m_byKind = m_byToken;
        node->m_pLeft = left;
        ScanToken();
        node->m_pRight = ParseFactor();
        left = node;
    }
    return left;
}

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
        auto* node = new TEquationNode;
        node->m_byKind = m_byToken == TK_MINUS ? TK_NEGATE : TK_NOT;
        ScanToken();
        node->m_pLeft = ParseFactor();
        return node;
    }
    case TK_NUMBER: {
        auto* node = new TEquationNode;
        node->m_byKind = TK_NUMBER;
        node->m_dNumber = m_dTokenNumber;
        ScanToken();
        return node;
    }
    default:
        if (m_byToken >= TK_GAIN && m_byToken <= TK_NETFREQ) {
            auto* node = new TEquationNode;
            node->m_byKind = m_byToken;
            node->m_sIndex = m_sTokenIndex;
            ScanToken();
            return node;
        }
        SetErrorCode(EQ_ERR_OPERAND);
        return nullptr;
    }
}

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

double TEquationFloat::Eval(const TEquationNode* node)
{
    if (m_bEvalFailed)
        return 0;
    if (!node) {
        Fail(EQ_ERR_UNSUPPORTED);
        return 0;
    }
    switch (node->m_byKind) {
    case TK_NUMBER: return node->m_dNumber;
    case TK_NEGATE:
        if (!node->m_pLeft) {
            Fail(EQ_ERR_UNSUPPORTED);
            return 0;
        }
        return -Eval(node->m_pLeft);
    case TK_PLUS:
    case TK_MINUS:
    case TK_TIMES: {
        if (!node->m_pLeft || !node->m_pRight) {
            Fail(EQ_ERR_UNSUPPORTED);
            return 0;
        }
        const double left = Eval(node->m_pLeft);
        const double right = Eval(node->m_pRight);
        if (m_bEvalFailed)
            return 0;
        if (node->m_byKind == TK_PLUS)
            return left + right;
        if (node->m_byKind == TK_MINUS)
            return left - right;
        return left * right;
    }
    case TK_DIVIDE: {
        if (!node->m_pLeft || !node->m_pRight) {
            Fail(EQ_ERR_UNSUPPORTED);
            return 0;
        }
        const double right = Eval(node->m_pRight);
        if (m_bEvalFailed)
            return 0;
        if (right == 0) {
            Fail(EQ_ERR_DIVISION);
            return 0;
        }
        const double left = Eval(node->m_pLeft);
        return m_bEvalFailed ? 0 : left / right;
    }
    default: break;
    }
    uint8_t id = 0;
    if (node->m_byKind >= TK_GAIN && node->m_byKind <= TK_FLOATPARAM)
        id = uint8_t(EQ_VAR_GAIN_CHANNEL + (node->m_byKind - TK_GAIN));
    else if (node->m_byKind == TK_NETFREQ)
        id = EQ_VAR_NET_FREQUENCY;
    if (id == 0) {
        Fail(EQ_ERR_UNSUPPORTED);
        return 0;
    }
    float value = 0;
    if (!Ask(m_pCallback, id, node->m_sIndex, &value)) {
        m_bEvalFailed = 1;
        return 0;
    }
    return value;
}

bool TEquationFloat::Evaluate(float* value)
{
    *value = 0;
    if (m_byError != 0 || !m_pRoot) {
        if (m_byError == 0)
            SetErrorCode(EQ_ERR_OPERAND);
        return true;
    }
    m_bEvalFailed = 0;
    const double result = Eval(m_pRoot);
    if (m_bEvalFailed)
        return true;
    *value = float(result);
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
        if (node->m_byKind == TK_AND ? !left : left)
            return left;
        const bool right = Eval(node->m_pRight);
        return m_bEvalFailed ? false : right;
    }
    default: break;
    }
    uint8_t id = 0;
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
    m_bEvalFailed = 0;
    const bool result = Eval(m_pRoot);
    if (m_bEvalFailed)
        return true;
    *truth = result ? 1 : 0;
    return false;
}

// ---------------------------------------------------------------- one-shot helpers

namespace {

template <typename TEq, typename TOut>
uint8_t EvaluateOnce(const char* compiled, TOut* out, OrvKiteEquationCallback_t callback, void* userData)
{
    TEq* eq = new (std::nothrow) TEq(compiled, callback, userData);
    if (!eq)
        return EQ_ERR_CREATE;
    uint8_t code = EQ_OK;
    if (eq->Parse() || eq->Evaluate(out))
        code = eq->ErrorCode() ? eq->ErrorCode() : uint8_t(EQ_ERR_CREATE);
    delete eq;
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
