// executor.h - the statement and expression executors and the operator dispatcher.
//
// Programs run straight from their card chains. ExecuteStatements runs statements in
// three modes (executing, skipping, label search), Evaluate climbs operator precedence
// on a ValueStack, and ApplyOperator carries out the operator on top of that stack. The
// walker's functions share the state of their walk in one Walk, taken first.
#pragma once
#include <cstdint>

struct CallContext;
struct CodeCard;
struct FunctionDef;
struct ValueStack;
struct Var;

enum StatementStatus : int {
  STMT_NEXT = 0,
  STMT_ERROR = 1,  // RUN_ERROR
  STMT_EXIT = 2,   // RUN_EXIT
  STMT_RETURN = 0x100,
  STMT_GOTO = 0x200,
  STMT_BLOCK_END = 0x400,
  STMT_DONE = 0x800,
  STMT_CONTINUE = 0x1000,
  STMT_BREAK = 0x2000,
};
enum { FUNCTION_MASK = 0x703 };

// The state of one walk over a function's cards, which every function of the walker
// takes first, before what is its own (the card it starts at, where it stops, its
// flags). The mode is Execute with the pending label: executing, skipping (Execute
// false: cards are passed without effects only to find where they end) or searching
// (a label is pending: cards are passed without effects until that label, and run from
// there). A nested walk on a stack of its own or in another mode is a copy with those
// changed; the pending label is shared by all the walks of one body, so that finding
// it turns every enclosing statement to executing. Expressions are never searched: a
// statement evaluates them in the mode Runs gives.
struct Walk {
  FunctionDef* Fn;
  CallContext* Ctx;
  ValueStack* Stack;
  bool Execute;
  const char** Pending;

  bool Searching() const { return *Pending != nullptr; }
  bool Runs() const { return Execute && !*Pending; }  // the cards' effects happen
  // This walk in the mode execute: itself when it is in that mode already, else a copy
  // made in *spare. Most statements run in their walk's mode and are spared the copy.
  const Walk& In(bool execute, Walk* spare) const {
    if (execute == Execute) return *this;
    *spare = {Fn, Ctx, Stack, execute, Pending};
    return *spare;
  }
  Walk On(ValueStack* stack, bool execute) const { return {Fn, Ctx, stack, execute, Pending}; }
};

// Statements from *slot until a status in mask ends them.
int ExecuteStatements(const Walk& w, CodeCard** slot, int mask);

enum EvaluateFlags : int {
  EVAL_COMMA = 1,      // a comma at the bottom of the stack drops its left side and goes on
  EVAL_STATEMENT = 2,  // the statement's ";" is taken too
};
// One expression from *slot, ending at stop or the first card that cannot continue it;
// *produced tells whether it left a value on w.Stack.
bool Evaluate(const Walk& w, CodeCard** slot, CodeCard* stop, int flags, bool* produced);
// A loop's or if's condition: the poll, the expression and its truth.
bool EvaluateCondition(const Walk& w, CodeCard** slot);

bool ApplyOperator(CallContext* ctx, ValueStack* stack);

// A numeric scalar operand read once: the fast path of every arithmetic operator, in
// both execution tiers.
struct Scalar {
  int Type;
  uint32_t Whole;  // byte or int, as 32 bits
  double Real;     // float
};
bool ScalarRead(Var* v, Scalar* n);  // false: not a numeric scalar
double RealOf(const Scalar& n);
// left op right (op a plain operator) with the wider type; reports 1702. lv and rv are
// the operands' Vars when there are any.
bool ScalarArith(CallContext* ctx, int op, Var* lv, const Scalar& a, Var* rv, const Scalar& b, Scalar* r);
void StoreScalar(Var* v, const Scalar& r);  // converted to v's type, as assignment does
int PlainOp(int op);                        // a compound assignment's plain operator
// Element index of array for the index operator (1601 for a defined scalar); an
// element of a temporary array is a copy.
Var* ElementOf(CallContext* ctx, Var* array, int32_t index);
// Stores element index of an array initializer: the first element types an untyped
// array, a string literal is copied so that the array never shares the code's storage.
bool StoreInitializerElement(CallContext* ctx, Var* array, int32_t index, Var* element);
// The function a call card names, resolved once and cached in the card (1403).
FunctionDef* ResolveCall(FunctionDef* fn, CallContext* ctx, CodeCard* card);
// The function a call through the value v names (1511 for a value that is not a
// string, 1403).
FunctionDef* ResolveCallValue(FunctionDef* fn, CallContext* ctx, Var* v);
// The member a "." or "->" card names in v, created when missing (1602, 1603); bound
// tells whether v is bound, so the member itself may stand for the value.
Var* MemberSelect(CallContext* ctx, Var* v, CodeCard* card, bool* bound);
// The operator op applied to the operand on top of the stack and right, which is not
// on the stack, when both are numeric scalars: 1 done, 0 failed, -1 not such operands.
int ApplyDirect(CallContext* ctx, ValueStack* stack, int op, Var* right);
bool AddToVar(CallContext* ctx, Var* var, int32_t amount);

// Walks a prepared script function's body in ctx, whose frame is set up, repeating it
// for a pending goto.
void RunScriptFunction(FunctionDef* fn, CallContext* ctx);
// The Var a local-slot card stands for in ctx, created on first use (null after 1404).
Var* LocalVar(CallContext* ctx, int32_t slot);
