// Equations of the sensor-description file: compile step, parser and evaluators.
//
// How to use:
//  - Decoders that read an equation item derive from TStrEquation and call
//    GetEquation(out) with an 80-byte field; a rejected item sets their error
//    flag, an empty one leaves out empty (the caller puts its default in).
//  - To evaluate a compiled equation without touching the library's error
//    record, call EvaluateEquationFloat / EvaluateEquationBool: they answer the
//    equation's error code (0 on success, see EEquationError).
//  - ComputeEquationText / ComputeConditionText (ComputeEquation.h) do the same
//    and record a failure in the library's error record.
//
//   char eq[ORVKITE_EQUATION_SIZE];
//   TStrEquation src("gainchannel3 * 2 + offsetchannel3");
//   src.GetEquation(eq);                       // "G\x03*2+O\x03"
//   float v; EvaluateEquationFloat(eq, &v, MyCallback, &myContext);
//
// The compiled text is read up to its terminator, at most 80 bytes, so a short
// NUL-terminated text may be passed as well as a whole 80-byte field.
#ifndef GAUGEBOOK_EQUATION_H
#define GAUGEBOOK_EQUATION_H

#include "gaugebook/DecoderRecords.h"
#include "gaugebook/StrDecode.h"

#include <cstdint>

// Error codes of an equation.
enum EEquationError : uint8_t {
    EQ_OK = 0,
    EQ_ERR_CREATE = 1,      // the evaluator object could not be created
    EQ_ERR_OPERAND = 2,     // empty equation, or an operand expected
    EQ_ERR_TRAILING = 3,    // text left behind a complete expression
    EQ_ERR_INDEX = 4,       // text ends right after a variable letter
    EQ_ERR_NUMBER = 5,      // a number of more than 79 characters
    EQ_ERR_PARENTHESIS = 6, // ")" missing
    EQ_ERR_DIVISION = 7,    // division by zero
    EQ_ERR_CALLBACK = 8,    // the callback did not supply a variable
    EQ_ERR_UNSUPPORTED = 9, // operator or variable not supported by this kind
};

// Variable ids the evaluators ask the callback for.
enum EEquationVariable : uint8_t {
    EQ_VAR_GAIN_CHANNEL = 1,
    EQ_VAR_OFFSET_CHANNEL = 2,
    EQ_VAR_NOMINAL_CHANNEL = 3,
    EQ_VAR_EXPONENT_CHANNEL = 4,
    EQ_VAR_BOOL_PARAM = 5,
    EQ_VAR_INT_PARAM = 6,
    EQ_VAR_FLOAT_PARAM = 7,
    EQ_VAR_TYPE_VOLTAGE = 8,
    EQ_VAR_TYPE_CURRENT = 9,
    EQ_VAR_TYPE_AC = 10,
    EQ_VAR_TYPE_DC = 11,
    EQ_VAR_TYPE_CHANNEL = 12,
    EQ_VAR_TYPE_SENSOR = 13,
    EQ_VAR_PHASE_R = 14,
    EQ_VAR_PHASE_S = 15,
    EQ_VAR_PHASE_T = 16,
    EQ_VAR_PHASE_N = 17,
    EQ_VAR_PHASE_CHANNEL = 18,
    EQ_VAR_NET_FREQUENCY = 19,
};

// A decoder that can compile equation items.
class TStrEquation : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    // Compiles the equation item at the cursor into out (80 bytes, zero behind
    // the terminator) and moves past the item.
    void GetEquation(char* out);
};

// One node of a parsed equation; the equation holds every node.
struct TEquationNode {
    uint8_t m_byKind = 0; // token code, or 2 for unary minus
    TEquationNode* m_pLeft = nullptr;
    TEquationNode* m_pRight = nullptr;
    double m_dNumber = 0; // kind 10
    int16_t m_sIndex = 0; // variables
};

// Parser of a compiled equation.
class TEquation {
public:
    TEquation(const char* compiled, void* userData);
    virtual ~TEquation();
    TEquation(const TEquation&) = delete;
    TEquation& operator=(const TEquation&) = delete;

    // True when an error code is set.
    bool Parse();
    uint8_t ErrorCode() const { return m_byError; }
    const TEquationNode* Root() const { return m_pRoot; }

protected:
    void SetErrorCode(uint8_t code);
    // Records the first evaluation failure; later nodes then answer 0.
    void Fail(uint8_t code);
    uint8_t ScanToken();
    TEquationNode* ParseExpression();
    TEquationNode* ParseTerm();
    TEquationNode* ParseFactor();
    // Asks the callback; false (and error 8) when it answered non-zero.
    bool Ask(OrvKiteEquationCallback_t callback, uint8_t id, int16_t index, void* result);
    // A new node of the tree, of the given kind.
    TEquationNode* NewNode(uint8_t kind);

    // Every node stands for a token of at least one character: the text
    // never needs more nodes than it has characters.
    static constexpr int kMaxNodes = ORVKITE_EQUATION_SIZE;

    char m_szText[ORVKITE_EQUATION_SIZE];
    int32_t m_iLength = 0;
    void* m_pUserData = nullptr;
    uint8_t m_byError = 0;
    int32_t m_iPos = 0;
    uint8_t m_byToken = 0;
    int16_t m_sTokenIndex = 0;
    double m_dTokenNumber = 0;
    TEquationNode* m_pRoot = nullptr;
    uint8_t m_bEvalFailed = 0;
    // The nodes of the tree, made by NewNode; not cleared up front, so that
    // an equation costs no more than its own nodes.
    int32_t m_iNodes = 0;
    alignas(TEquationNode) unsigned char m_Nodes[kMaxNodes * sizeof(TEquationNode)];
};

class TEquationFloat : public TEquation {
public:
    // Without a callback every variable asked for fails.
    TEquationFloat(const char* compiled, OrvKiteEquationCallback_t callback, void* userData)
        : TEquation(compiled, userData), m_pCallback(callback ? callback : NoVariables)
    {}
    // True on failure; *value is 0 then.  The first evaluation after a parse
    // turns the tree into a list of steps, which every evaluation then runs.
    bool Evaluate(float* value);

private:
    // One step of the evaluation, on a stack of values.
    struct TStep {
        // The requests of an asking step as the callback gets them: one load
        // each.
        OrvKiteEquationRequest_t m_Request;
        OrvKiteEquationRequest_t m_Second; // of a step with two variables
        uint8_t m_byOp;
        double m_dNumber;
    };
    // The callback of an evaluation given none: it has no variable.
    static int32_t NoVariables(OrvKiteEquationRequest_t request, void* result, void* userData);
    // The steps of a node, in the order the tree is evaluated.
    void Emit(const TEquationNode* node);
    void AddStep(uint8_t op, uint8_t id = 0, int16_t index = 0, double number = 0);

    OrvKiteEquationCallback_t m_pCallback;
    const TEquationNode* m_pStepsOf = nullptr; // the tree the steps were made from
    int32_t m_iSteps = 0;
    // A node makes at most two steps (a division: the check of its divisor
    // and the division).
    TStep m_Steps[2 * kMaxNodes];
};

class TEquationBool : public TEquation {
public:
    TEquationBool(const char* compiled, OrvKiteEquationCallback_t callback, void* userData)
        : TEquation(compiled, userData), m_pCallback(callback)
    {}
    // True on failure; *truth is 0 then.
    bool Evaluate(uint8_t* truth);

private:
    bool Eval(const TEquationNode* node);
    OrvKiteEquationCallback_t m_pCallback;
};

// Parse and evaluate; the answer is the equation's error code, 0 on success.
// *value / *truth is 0 after a failed evaluation and untouched after a failed
// parse.
uint8_t EvaluateEquationFloat(const char* compiled, float* value, OrvKiteEquationCallback_t callback,
                              void* userData);
uint8_t EvaluateEquationBool(const char* compiled, uint8_t* truth, OrvKiteEquationCallback_t callback,
                             void* userData);

#endif // GAUGEBOOK_EQUATION_H
