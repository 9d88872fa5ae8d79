// compiled_code.h - the register code of the compiled tier, shared by its compiler
// (compiler.cpp) and its executor (compiled.cpp).
//
// A function's code is a vector of instructions over numbered registers. A register
// holds a temporary unboxed (byte, int, float), a Var it borrows (a named variable, a
// literal of the code, a member) or a Var it owns (a result, an element), or the
// function a call resolved to. Pos is the card the walker's position holds when the
// instruction can fail; Card is the card the instruction acts for (operator, call,
// member).
#pragma once
#include <cstdint>

struct CodeCard;
struct Var;

enum InsOp : uint8_t {
  I_ENTRY,       // function entry: stack check and poll at Pos (no poll at the global end)
  I_POLL,        // poll point at Pos: the host's poll only when a signal word is set
  I_INT,         // A = X.I
  I_FLOAT,       // A = X.F
  I_BYTE,        // A = X.I as a byte
  I_VAR,         // A borrows X.V
  I_LOCAL,       // A borrows local slot X.I (1404 for a parameter not passed)
  I_BINARY,      // A = A op B (Card the operator)
  I_ASSIGN,      // A = B; A stays the value
  I_COMPOUND,    // A op= B; A stays the value
  I_UNARY,       // A = op A (prefix "++" and "--" included)
  I_POSTFIX,     // A = old value of A, A stepped
  I_INDEX,       // A = element B of A; Mode 1: only the value is needed
  I_MEMBER,      // A = member Card of A
  I_RESOLVE,     // A = the function call card Card names (1403)
  I_ARG,         // A made ready as an argument; Mode 1: written with "="
  I_CALL,        // A = call of function A with X.I arguments in A+1... (Card null through a value)
  I_JUMP_FALSE,  // truth of A (consumed); jump when false
  I_JUMP_TRUE,   // truth of A (consumed); jump when true
  I_TRUTH,       // A = truth of A as an int 1 or 0
  I_SET_INT,     // A = X.I
  I_DROP,        // A released
  I_CHECK,       // stop when an error is pending
  I_JUMP,
  I_RETURN,  // return A
  I_RETURN_NONE,
  I_END,
  I_SWITCH,      // A holds a switch's value: an undefined one fails at Pos
  I_CASE,        // the switch value A against the case value B (consumed); jump when they differ
  I_NO_LABEL,    // 1405 for the label of goto card Card, at Pos
  I_CALL_VALUE,  // A = the function the value in A names (1511, 1403), for I_CALL
  I_INIT,        // A = a new array for an initializer; Mode 1: nested, typed after the array in B
  I_ELEMENT,     // element X.I of the initializer's array A = B (consumed)
};

// How I_BINARY, I_ASSIGN and I_COMPOUND take their right operand (Mode).
enum { FETCH_REGISTER = 0, FETCH_LOCAL = 1, FETCH_INT = 2 };

struct Ins {
  uint8_t Op;
  uint8_t Mode;
  uint16_t A;
  uint16_t B;
  int16_t Kind;  // operator code
  int32_t Jump;
  CodeCard* Pos;
  CodeCard* Card;
  union {
    int32_t I;
    double F;
    Var* V;
  } X;
};

// One MemAlloc'd block: the header, then Count instructions.
struct CompiledCode {
  int Count;
  int Registers;
  int Parameters;  // parameter slots the code names (-1 ... -Parameters)
  Ins Code[1];
};
