// executor.h - the statement and expression executors and the operator dispatcher.
//
// Programs run straight from their card chains. ExecuteStatements runs statements in
// three modes (executing, skipping, label search), Evaluate climbs operator precedence
// on a ValueStack, and ApplyOperator carries out the operator on top of that stack.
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

int ExecuteStatements(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                      const char** pendingLabel);

bool Evaluate(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard** slot, CodeCard* stop, bool* produced,
              bool execute, bool statementMode, bool commaAllowed);
bool EvaluateCondition(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard** slot, bool execute);
void PushUndefined(CallContext* ctx, ValueStack* stack, int drop);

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
