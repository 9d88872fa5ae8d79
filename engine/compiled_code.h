// compiled_code.h - the register code of the compiled tier, shared by its compiler
// (compiler.cpp) and its executor (compiled.cpp).
//
// A function's code is a vector of 24-byte instructions over numbered registers. A
// register holds a temporary unboxed (byte, int, float), a Var it borrows (a named
// variable, a literal of the code, a member) or a Var it owns (a result, an element),
// or the function a call resolved to. Named variables are reached through the frame:
// slot s < 0 is a parameter, 0 <= s < Locals a local, Locals <= s a global Var of the
// code (CompiledCode::Globals), so one instruction form serves all three. Pos is the
// card the walker's position holds when the instruction can fail.
//
// Specialised forms carry their operands in the name: R a register, L a frame slot,
// K an int constant (I), F a float constant (F). Each tests its operands' type and
// dimension and takes the general way (the operators' own code, position set first)
// when they are not int or float scalars.
#pragma once
#include <cstdint>

#include "engine/card.h"

struct CodeCard;
struct Var;

// The instruction list; the executor's dispatch table follows it.
#define VEK_INSTRUCTIONS(X)                                                                                    \
  X(I_ENTRY)           /* function entry: stack check and poll at Pos (Mode 1: no poll) */                     \
  X(I_POLL)            /* poll point at Pos, where no instruction after it on its line takes it */             \
  X(I_INT)             /* A = I */                                                                             \
  X(I_FLOAT)           /* A = F */                                                                             \
  X(I_BYTE)            /* A = I as a byte */                                                                   \
  X(I_VAR)             /* A borrows V */                                                                       \
  X(I_LOCAL)           /* A borrows slot I (1404 for a parameter not passed) */                                \
  X(I_BINARY)          /* A = A op B (Kind the operator) */                                                    \
  X(I_BINARY_K)        /* A = A op I */                                                                        \
  X(I_BINARY_F)        /* A = A op F */                                                                        \
  X(I_BINARY_L)        /* A = A op slot I */                                                                   \
  X(I_BINARY_LK)       /* A = slot B op I */                                                                   \
  X(I_BINARY_LF)       /* A = slot B op F */                                                                   \
  X(I_BINARY_LL)       /* A = slot B op slot I */                                                              \
  X(I_BINARY_LR)       /* A = slot B op A (A computed first) */                                                \
  X(I_BRANCH)          /* A op B, then jump to Jump when its truth is Mode */                                  \
  X(I_BRANCH_K)        /* A op I, jump as I_BRANCH */                                                          \
  X(I_BRANCH_L)        /* A op slot I, jump as I_BRANCH */                                                     \
  X(I_BRANCH_LK)       /* slot B op I, jump as I_BRANCH (A the work register) */                               \
  X(I_BRANCH_LL)       /* slot B op slot I, jump as I_BRANCH */                                                \
  X(I_ASSIGN)          /* A = B (Mode: how B is fetched); A stays the value */                                 \
  X(I_COMPOUND)        /* A op= B (Mode as I_ASSIGN); A stays the value */                                     \
  X(I_STORE_L)         /* slot B = A, or slot B op= A for a compound Kind; A the slot after */                 \
  X(I_STORE_LK)        /* slot B (op)= I */                                                                    \
  X(I_STORE_LF)        /* slot B (op)= F */                                                                    \
  X(I_STORE_LL)        /* slot B (op)= slot I */                                                               \
  X(I_UPDATE_LK)       /* slot Jump (op)= slot B op I (Kind the operator, Mode the assignment) */              \
  X(I_UPDATE_LL)       /* slot Jump (op)= slot B op slot I */                                                  \
  X(I_UPDATE_RK)       /* slot B (op)= A op I */                                                               \
  X(I_UPDATE_RF)       /* slot B (op)= A op F */                                                               \
  X(I_STEP_L)          /* slot B stepped by I (Mode 1 prefix, 0 postfix), value unused */                      \
  X(I_STEP_LT)         /* I_STEP_L, then the "<" branch on slot B after it (StepBranch) */                     \
  X(I_STEP_LT_K)       /* I_STEP_LT with a constant bound, jumping when it holds (StepBranch) */               \
  X(I_STEP_LT_L)       /* I_STEP_LT with a bound in a slot, jumping when it holds (StepBranch) */              \
  X(I_UNARY)           /* A = op A (prefix "++" and "--" included) */                                          \
  X(I_POSTFIX)         /* A = old value of A, A stepped */                                                     \
  X(I_INDEX)           /* A = element B of A; Mode 1: only the value is needed */                              \
  X(I_INDEX_L)         /* A = element slot I of A, only the value needed */                                    \
  X(I_STORE_ELEMENT)   /* element B of A = slot I, I or F (Mode), value unused */                              \
  X(I_MEMBER)          /* A = member Pos of A (Mode MEMBER_, Kind its last position, I a short name) */        \
  X(I_MEMBER_L)        /* A = member Pos of slot B, as I_MEMBER */                                             \
  X(I_MEMBER_EL)       /* A = member Pos of element slot Jump of slot B, as I_MEMBER */                        \
  X(I_MEMBER_EL_VALUE) /* I_MEMBER_EL with Mode MEMBER_VALUE */                                                \
  X(I_STORE_MEMBER)    /* the member A borrows (op)= B (Mode as I_ASSIGN, and STORE_ bits) */                  \
  X(I_RESOLVE)         /* A = the function call card Pos names (1403) */                                       \
  X(I_ARG)             /* A made ready as argument B-1 of the call in A-B; Mode 1: written with "=" */         \
  X(I_CALL)            /* A = call of function A with B arguments in A+1..., Card the call (null: a value); */ \
                       /* Mode: the I_ARG of the last argument it makes (CallLast); Kind: bit i < 15, */       \
                       /* argument i is the caller's local or parameter by reference (see HoldOrBind) */       \
  X(I_JUMP_FALSE)      /* truth of A (consumed); jump when false */                                            \
  X(I_JUMP_TRUE)       /* truth of A (consumed); jump when true */                                             \
  X(I_TRUTH)           /* A = truth of A as an int 1 or 0 */                                                   \
  X(I_SET_INT)         /* A = I */                                                                             \
  X(I_DROP)            /* A released */                                                                        \
  X(I_CHECK)           /* stop when an error is pending */                                                     \
  X(I_JUMP)            /* to Jump */                                                                           \
  X(I_RETURN)          /* return A */                                                                          \
  X(I_RETURN_L)        /* return slot I (1404 for a parameter not passed), Pos the name */                     \
  X(I_RETURN_NONE)                                                                                             \
  X(I_END)                                                                                                     \
  X(I_SWITCH)     /* A holds a switch's value: an undefined one fails at Pos */                                \
  X(I_CASE)       /* the switch value A against the case value B (consumed); jump when differ */               \
  X(I_NO_LABEL)   /* 1405 for the label of goto card Card, at Pos */                                           \
  X(I_CALL_VALUE) /* A = the function the value in A names (1511, 1403), for I_CALL */                         \
  X(I_INIT)       /* A = a new array for an initializer; Mode 1: nested, typed after B */                      \
  X(I_ELEMENT)    /* element I of the initializer's array A = B (consumed) */

// Forms of the hot operators: FORM_OP is FORM with Kind OP_OP, whose handler knows its
// operator, so that it does no switch over the operator code. The compiler turns a
// general form into one of these as it takes the code (HotForm).
#define VEK_HOT_ARITH(X, form, body) X(form, ADD, body) X(form, SUB, body) X(form, MUL, body) X(form, MOD, body)
#define VEK_HOT_FLOAT(X, form, body) X(form, ADD, body) X(form, SUB, body) X(form, MUL, body)
#define VEK_HOT_COMPARE(X, form, body) \
  X(form, LT, body) X(form, LE, body) X(form, GT, body) X(form, GE, body) X(form, EQ, body) X(form, NE, body)
#define VEK_HOT_STORES(X, form, body) X(form, ASSIGN, body) X(form, ADD_ASSIGN, body) X(form, SUB_ASSIGN, body)
#define VEK_HOT_FORMS(X)                     \
  VEK_HOT_FLOAT(X, I_BINARY, BINARY)         \
  VEK_HOT_ARITH(X, I_BINARY_K, BINARY_K)     \
  VEK_HOT_ARITH(X, I_BINARY_L, BINARY_L)     \
  VEK_HOT_ARITH(X, I_BINARY_LK, BINARY_LK)   \
  VEK_HOT_ARITH(X, I_BINARY_LL, BINARY_LL)   \
  VEK_HOT_FLOAT(X, I_BINARY_F, BINARY_F)     \
  VEK_HOT_FLOAT(X, I_BINARY_LF, BINARY_LF)   \
  VEK_HOT_COMPARE(X, I_BRANCH_LK, BRANCH_LK) \
  VEK_HOT_COMPARE(X, I_BRANCH_LL, BRANCH_LL) \
  VEK_HOT_STORES(X, I_STORE_L, STORE_L)      \
  VEK_HOT_STORES(X, I_STORE_LK, STORE_LK)    \
  VEK_HOT_ARITH(X, I_UPDATE_LK, UPDATE_LK)   \
  VEK_HOT_ARITH(X, I_UPDATE_LL, UPDATE_LL)   \
  VEK_HOT_ARITH(X, I_UPDATE_RK, UPDATE_RK)   \
  VEK_HOT_FLOAT(X, I_UPDATE_RF, UPDATE_RF)

// I_CHAIN_LF_OP: A = slot B OP F, then the I_UPDATE_RF on A after it (FloatChain).
#define VEK_CHAIN_FORMS(X) X(ADD) X(SUB) X(MUL)

enum InsOp : uint8_t {
#define VEK_INS_ENUM(name) name,
#define VEK_HOT_ENUM(form, op, body) form##_##op,
#define VEK_CHAIN_ENUM(op) I_CHAIN_LF_##op,
  VEK_INSTRUCTIONS(VEK_INS_ENUM) VEK_HOT_FORMS(VEK_HOT_ENUM) VEK_CHAIN_FORMS(VEK_CHAIN_ENUM)
#undef VEK_INS_ENUM
#undef VEK_HOT_ENUM
#undef VEK_CHAIN_ENUM
      I_COUNT
};

// The hot form of a general one with operator kind and int constant k, or op itself. A
// remainder by a constant takes its hot form only for a constant it cannot fail by
// (neither 0 nor -1), so that its handler divides without a test.
inline int HotForm(int op, int kind, int32_t k, int mode) {
  if (kind == OP_MOD && (k == 0 || k == -1) &&
      (op == I_BINARY_K || op == I_BINARY_LK || op == I_UPDATE_LK || op == I_UPDATE_RK))
    return op;
  // A branch's hot form is named by the comparison of ints that jumps: its own when it
  // jumps on truth, the opposite one when on falsehood. Kind and Mode stay as they are
  // for operands of any other type.
  if ((op == I_BRANCH_LK || op == I_BRANCH_LL) && !mode) {
    switch (kind) {
      case OP_LT: kind = OP_GE; break;
      case OP_GE: kind = OP_LT; break;
      case OP_LE: kind = OP_GT; break;
      case OP_GT: kind = OP_LE; break;
      case OP_EQ: kind = OP_NE; break;
      case OP_NE: kind = OP_EQ; break;
      default: break;
    }
  }
#define VEK_HOT_MAP(form, o, body) \
  if (op == form && kind == OP_##o) return form##_##o;
  VEK_HOT_FORMS(VEK_HOT_MAP)
#undef VEK_HOT_MAP
  return op;
}

// The general form of a hot or chained one; op itself otherwise.
inline int GeneralForm(int op) {
#define VEK_GENERAL_MAP(form, o, body) \
  if (op == form##_##o) return form;
  VEK_HOT_FORMS(VEK_GENERAL_MAP)
#undef VEK_GENERAL_MAP
#define VEK_CHAIN_GENERAL(o) \
  if (op == I_CHAIN_LF_##o) return I_BINARY_LF;
  VEK_CHAIN_FORMS(VEK_CHAIN_GENERAL)
#undef VEK_CHAIN_GENERAL
  return op;
}

// A poll point is folded into the instruction after it: Op is then the operation plus
// I_COUNT, whose handler polls at Pos (on the poll point's line) and runs the operation.
static_assert(2 * I_COUNT <= 256, "every operation has a polling form");
inline int InsOperation(int op) { return op >= I_COUNT ? op - I_COUNT : op; }

// How I_ASSIGN and I_COMPOUND take their right operand (Mode).
enum { FETCH_REGISTER = 0, FETCH_LOCAL = 1, FETCH_INT = 2 };
// Mode bits of the I_STORE_ forms: STORE_CHECK, the assignment ends an evaluation, so a
// pending error is noticed right after it (where the walker notices it); STORE_UNUSED,
// its value is not kept. I_STORE_ELEMENT takes its value as ELEMENT_FORM says.
enum { STORE_CHECK = 0x10, STORE_UNUSED = 0x20 };
// The assignment of the I_UPDATE_ forms in their Mode: "=", "+=", "-=" or "*=".
enum { UPDATE_ASSIGN = 0, UPDATE_ADD = 1, UPDATE_SUB = 2, UPDATE_MUL = 3, UPDATE_FORM = 3 };
enum { ELEMENT_SLOT = 0, ELEMENT_INT = 1, ELEMENT_FLOAT = 2, ELEMENT_FORM = 3 };
// What the member instructions keep in A: MEMBER_HOLD, the member bound while the
// register has it (its structure may let it go meanwhile); MEMBER_VALUE, only its value
// (an int or float member unboxed); MEMBER_BORROW, the member itself unbound, for a
// store whose right side can free nothing.
enum { MEMBER_HOLD = 0, MEMBER_VALUE = 1, MEMBER_BORROW = 2 };

// What a call instruction makes of its last argument first, as an I_ARG after it would:
// nothing (a constant, or no argument), or the plain or the "=" form.
enum CallLast { CALL_LAST_READY = 0, CALL_LAST_PLAIN = 1, CALL_LAST_BY_VALUE = 2 };
// The bit of a call's Kind, after the bits of its lent arguments (0 to 14), that says its
// value is let go at once.
enum : uint16_t { CALL_UNUSED = 0x8000 };

struct Ins {
  uint8_t Op;
  uint8_t Mode;
  uint16_t A;
  uint16_t B;    // a register, or a frame slot (as int16_t) in the forms with L first
  int16_t Kind;  // operator code
  union {
    struct {
      int32_t I;     // int constant, frame slot or count
      int32_t Jump;  // target instruction
    };
    double F;
    Var* V;
    CodeCard* Card;
    uint64_t Handle;  // I_RESOLVE: the function its call card named when it last resolved
  } X;
  CodeCard* Pos;
};
static_assert(sizeof(Ins) == 24, "instructions stay compact");

// A loop's step of its counter and the "<" test of the same counter against a constant
// or a slot after it: the step takes the operation that runs both (the branch stays in
// place for the jumps that land on it, and runs itself when the counter is no int or a
// poll is due). Mode STEP_BOUND_SLOT marks a bound in a slot; a test that jumps when it
// holds, the foot of a loop, has an operation of its own for each kind of bound. The
// operation of op is op's own, as the code holds it before the polling forms are marked.
enum { STEP_PREFIX = 1, STEP_BOUND_SLOT = 2 };
inline bool StepBranch(Ins& step, const Ins& branch) {
  if (step.Op != I_STEP_L || step.B != branch.B || branch.Kind != OP_LT) return false;
  int general = GeneralForm(branch.Op);
  if (general != I_BRANCH_LK && general != I_BRANCH_LL) return false;
  bool slot = general == I_BRANCH_LL;
  if (branch.Mode == 1) {
    step.Op = slot ? I_STEP_LT_L : I_STEP_LT_K;
  } else {
    step.Op = I_STEP_LT;
    if (slot) step.Mode |= STEP_BOUND_SLOT;
  }
  return true;
}

// A float slot and constant whose result a float update with "=" takes at once
// ("x = x * k + c"): the pair runs as one operation when the slot and the destination
// are floats, so the result between them stays in a machine register; the update stays
// in place after it and runs by itself otherwise. Only an update without a poll of its
// own joins.
inline bool FloatChain(Ins& first, const Ins& update, bool updatePolls) {
  if (updatePolls || update.A != first.A || (update.Mode & UPDATE_FORM) != UPDATE_ASSIGN) return false;
  bool joins = update.Op == I_UPDATE_RF_ADD || update.Op == I_UPDATE_RF_SUB || update.Op == I_UPDATE_RF_MUL;
  int chain = first.Op == I_BINARY_LF_ADD   ? I_CHAIN_LF_ADD
              : first.Op == I_BINARY_LF_SUB ? I_CHAIN_LF_SUB
              : first.Op == I_BINARY_LF_MUL ? I_CHAIN_LF_MUL
                                            : 0;
  if (!joins || !chain) return false;
  first.Op = uint8_t(chain);
  return true;
}

// One MemAlloc'd block: the header, then Count instructions, then the frame's slots from
// 0 on as a call starts them: Locals nulls (locals are made at first use) and the
// Globals Var pointers, so a call fills them with one copy.
struct CompiledCode {
  int Count;
  int Registers;
  int Parameters;  // parameter slots the code names (-1 ... -Parameters)
  int Locals;      // the function's local slots; globals follow them in the frame
  int Globals;
  int Rest;      // the frame's slots from 0 on: Locals + Globals
  int CallSpan;  // slots a call from compiled code takes above the parameters (see CompiledForm)
  // Parameters the code only reads as numbers (bit i for slot -1-i, below HELD_MAX): a
  // call from compiled code may hold an unboxed argument for one in its own piece of the
  // slot stack, at HeldAt slots after its record (see I_CALL).
  uint32_t Held;
  int HeldAt;
  // Held parameters whose every read knows an immediate int (ImmediateParameters): an
  // int argument for one lies in its slot itself, with no Var (see SlotImmediate).
  uint32_t Immediate;
  // A call of as many ints is quick when the code has at most two parameters, each
  // immediate, and no frame template (no locals, no globals): the ints in their slots
  // make the whole frame. The count of them, or -1 (see CompiledForm).
  int IntSlots;
  // At most four registers and no locals: a call's end lets go of four registers as one
  // test and gives back no locals (see CompiledForm).
  bool PlainEnd;
  Ins Code[1];
};
enum { HELD_MAX = 8 };
// Which parameters of code only ever have their value read.
uint32_t ReadOnlyParameters(const Ins* code, int count, int parameters);
// Which of the held parameters may take an int in their slots themselves.
uint32_t ImmediateParameters(const Ins* code, int count, uint32_t held);

inline Var* const* CodeFrame(const CompiledCode* code) {
  return reinterpret_cast<Var* const*>(code->Code + code->Count);
}
inline Var* const* CodeGlobals(const CompiledCode* code) { return CodeFrame(code) + code->Locals; }
