// compiler.cpp - the compiler of the compiled tier: a prepared function's cards turned
// into register code.
//
// The statement compiler follows ExecuteStatements in executing mode and the expression
// parser follows Evaluate's precedence climbing card by card (the waiting level, the
// right-to-left chain of plain "=", "?:" branches on stacks of their own, the comma at
// the bottom of a stack only, optional semicolons), so grouping agrees with the walker
// by construction. Whatever the walker would report as malformed makes the compiler
// refuse the whole function, which then runs on the walker. Each instruction
// records the card the walker's position holds when that step can fail; where the
// walker's position would depend on which branch ran, the function is refused unless
// both cards lie on the same line, since a location is found by its line card.
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/compiled.h"
#include "engine/compiled_code.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/value.h"

namespace {

enum NodeKind {
  N_CONST,
  N_VALUE,
  N_LOCAL,
  N_GROUP,
  N_CALL,
  N_UNARY,
  N_BINARY,
  N_LOGIC,
  N_COND,
  N_INDEX,
  N_MEMBER,
  N_POSTFIX,
  N_COMMA,
  N_CALL_VALUE,  // a call through the value of A
  N_INIT         // an array initializer (Card the "=" before it, Open its "{")
};

struct Node {
  NodeKind Kind;
  CodeCard* Card;
  Node* A = nullptr;
  Node* B = nullptr;
  Node* C = nullptr;
  std::vector<Node*> Args;
  std::vector<bool> ByValue;
  bool Root = false;   // the whole of one Evaluate of the walker
  int8_t Assign = -1;  // HasAssign's answer once known
  // Last's answers once known (bit 0: as skipped, bit 1: as run): a nest of && or ?:
  // asks both of every branch below it, which done afresh grows with the cube of its depth.
  uint8_t LastKnown = 0;
  CodeCard* Lasts[2] = {nullptr, nullptr};
  // The unary operator card that ended that Evaluate: the walker's position stops there.
  CodeCard* End = nullptr;
  CodeCard* Open = nullptr;
};

inline CodeCard* Sig(CodeCard* c) {
  while (c && c->Kind <= 3) c = c->Next;
  return c;
}
inline int Kind(CodeCard* c) { return c ? c->Kind : 0; }

CodeCard* LineOf(CodeCard* c) {
  while (c && c->Kind != CARD_LINE) c = c->Prev;
  return c;
}

bool IsOperandStart(int kind) {
  switch (kind) {
    case CARD_VALUE:
    case CARD_LOCAL:
    case CARD_GROUP_OPEN:
    case CARD_CALL_NAME:
    case CARD_CALL_FUNC:
    case OP_NOT:
    case OP_COMPL:
    case OP_PLUS:
    case OP_NEG:
    case OP_INC:
    case OP_DEC: return true;
    default: return false;
  }
}

bool HasAssign(Node* n);

// A numeric literal of the code: held unboxed, since nothing can change it (writing to
// a literal is refused as writing to a temporary).
bool IsNumberLiteral(Var* v) {
  if (!v || v->Flags != 0 || v->IsLiteral || v->Mem->Dimension != 0) return false;
  return v->Mem->DataType >= VEK_BYTE;
}

// The instructions as they are emitted, in the block that becomes the code: grown by
// half at a time, so a large function's code never stands in memory twice. Beside each
// instruction a bit says whether a poll point was folded into it; the bits become the
// polling forms of the operations when the code is taken, so that merging an
// instruction with the next keeps its poll whatever operation it becomes.
class CodeBuffer {
 public:
  CodeBuffer() = default;
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;
  ~CodeBuffer() { MemFree(Block); }
  size_t size() const { return Count; }
  Ins& operator[](size_t i) { return Block->Code[i]; }
  Ins& back() { return Block->Code[Count - 1]; }
  void push_back(const Ins& ins, bool polls = false) {
    if (Count == Capacity) Grow();
    Block->Code[Count++] = ins;
    PollFirst.push_back(polls);
  }
  void pop_back() {
    Count--;
    PollFirst.pop_back();
  }
  bool Polls(size_t i) const { return PollFirst[i]; }
  // The last instruction, an I_POLL, becomes ins, which polls before it runs.
  void FoldPoll(const Ins& ins) {
    Block->Code[Count - 1] = ins;
    PollFirst[Count - 1] = true;
  }
  // The block, made exactly as large as the code and trailing extra bytes; the
  // buffer lets it go.
  CompiledCode* Take(size_t extra) {
    for (size_t i = 0; i < Count; i++) {
      Ins& in = Block->Code[i];
      in.Op = uint8_t(HotForm(in.Op, in.Kind, in.X.I, in.Mode));
      if (in.Op == I_MEMBER_EL && in.Mode == MEMBER_VALUE) in.Op = I_MEMBER_EL_VALUE;
    }
    for (size_t i = 0; i < Count; i++) {
      Ins& in = Block->Code[i];
      if (i + 1 < Count && !StepBranch(in, Block->Code[i + 1])) FloatChain(in, Block->Code[i + 1], PollFirst[i + 1]);
      if (PollFirst[i]) in.Op = uint8_t(in.Op + I_COUNT);
    }
    CompiledCode* code = static_cast<CompiledCode*>(MemRealloc(Block, Bytes(Count) + extra));
    Block = nullptr;
    Count = Capacity = 0;
    PollFirst.clear();
    PollFirst.shrink_to_fit();
    return code;
  }

 private:
  CompiledCode* Block = nullptr;
  size_t Count = 0;
  size_t Capacity = 0;
  std::vector<bool> PollFirst;
  static size_t Bytes(size_t count) { return offsetof(CompiledCode, Code) + sizeof(Ins) * count; }
  void Grow() {
    size_t more = Capacity < 16 ? 16 : Capacity / 2;
    Block = static_cast<CompiledCode*>(MemRealloc(Block, Bytes(Capacity + more)));
    Capacity += more;
  }
};

// A loop or a switch being compiled, innermost first through Outer.
struct Loop {
  std::vector<size_t> Breaks;     // jumps to patch to the loop's (or switch's) end
  std::vector<size_t> Continues;  // jumps to patch to the loop's next round
  Loop* Outer = nullptr;
  int Switch = -1;  // a switch: the register holding its value while its body runs
};

class Compiler {
 public:
  Compiler(CallContext* ctx, FunctionDef* fn) : Fn(fn), Work(ctx) {}

  CompiledCode* Run(const char** reason, const void** where);

 private:
  FunctionDef* Fn;
  // A statement of millions of operands takes seconds to compile: the poll is asked as
  // the compiler goes, and a stop refuses the function with the run's state set.
  WorkPoll Work;
  CodeCard* GlobalEnd = nullptr;
  // Nodes live for one statement's expressions and are used again for the next.
  std::deque<Node> Nodes;
  size_t NodesUsed = 0;
  CodeBuffer Code;
  // The highest instruction index a jump may reach: instructions are never merged
  // across it.
  size_t Target = 0;
  // Global Vars the code names, by their frame slot (from Locals on).
  std::vector<Var*> Globals;
  std::unordered_map<Var*, int32_t> GlobalSlots;
  int32_t Locals = 0;
  int MaxReg = 0;
  int Parameters = 0;
  void Slot(int32_t slot) {
    if (-slot > Parameters) Parameters = -slot;
  }
  const char* Reason = nullptr;
  CodeCard* Where = nullptr;
  // Statements' expressions start at register Base; below it are the values of the
  // switches whose bodies enclose them.
  int Base = 0;
  int Header = 0;  // inside a for header, where no label, goto, break or continue compiles
  struct Jump {
    size_t At;
    CodeCard* Card;
  };
  std::vector<Jump> Gotos;
  std::vector<Jump> Labels;  // each label compiled, with the instruction it stands before

  bool Refuse(const char* why, CodeCard* at) {
    if (!Reason) {
      Reason = why;
      Where = at;
    }
    return false;
  }
  Node* RefuseNode(const char* why, CodeCard* at) {
    Refuse(why, at);
    return nullptr;
  }
  bool Going(CodeCard* at) { return Work.Step() || Refuse("the run was stopped", at); }
  Node* Make(NodeKind kind, CodeCard* card, Node* a = nullptr, Node* b = nullptr, Node* c = nullptr) {
    if (NodesUsed == Nodes.size()) Nodes.emplace_back();
    Node* n = &Nodes[NodesUsed++];
    n->Kind = kind;
    n->Card = card;
    n->A = a;
    n->B = b;
    n->C = c;
    n->Args.clear();
    n->ByValue.clear();
    n->Root = false;
    n->Assign = -1;
    n->LastKnown = 0;
    n->End = nullptr;
    return n;
  }

  // ---- expressions, as Evaluate groups them

  Node* Expr(CodeCard** slot, CodeCard* stop, int waiting, bool waitAssign, bool base, bool statement);
  Node* Operand(CodeCard** slot, CodeCard* stop);
  bool Arguments(Node* n, CodeCard* call);
  Node* Initializer(CodeCard* open, CodeCard* assign);
  bool GenCall(Node* n, int dst);
  bool GenInit(Node* n, int dst, CodeCard** pos, bool nested);

  // The card the walker's position holds after the node ran (executing) or was walked
  // over (skipping); null when it depends on a branch and the lines differ.
  CodeCard* Last(Node* n, bool exec);
  CodeCard* LastOf(Node* n, bool exec);
  bool Pure(Node* n);

  // ---- code
  // Emit adds an instruction and gives its index; its other fields are set through
  // Code.back(). A position a jump may reach is taken with Here() or PatchHere(), so
  // that no instruction is merged with the one before it there.
  size_t Emit(int op, int a = 0, int b = 0, CodeCard* pos = nullptr) {
    Ins ins{};
    ins.Op = uint8_t(op);
    ins.A = uint16_t(a);
    ins.B = uint16_t(b);
    ins.Pos = pos;
    if (a + 1 > MaxReg) MaxReg = a + 1;
    if (b + 1 > MaxReg) MaxReg = b + 1;
    if (FoldsPoll(ins)) {
      Code.FoldPoll(ins);
    } else {
      Code.push_back(ins);
    }
    return Code.size() - 1;
  }
  // A poll point just emitted is folded into the instruction after it when no jump
  // lands between the two and the instruction's position is on the poll's line, so
  // that a message the host's poll gives there reads the same.
  bool FoldsPoll(const Ins& ins) {
    if (!Code.size() || Target >= Code.size() || ins.Op == I_POLL || ins.Op == I_ENTRY) return false;
    const Ins& last = Code.back();
    return last.Op == I_POLL && ins.Pos && SameLine(last.Pos, ins.Pos);
  }
  size_t Here() {
    Target = Code.size();
    return Target;
  }
  void PatchHere(size_t at) { Code[at].X.Jump = int32_t(Here()); }
  // The last instruction, when it writes register reg and may be merged with the next.
  Ins* Mergeable(int reg, size_t back = 1) {
    if (Code.size() < back || Target > Code.size() - back) return nullptr;
    for (size_t i = Code.size() - back + 1; i < Code.size(); i++)
      if (Code.Polls(i)) return nullptr;
    Ins* last = &Code.back();
    return last->A == reg ? last : nullptr;
  }
  bool SlotOf(Node* n, int32_t* slot);
  bool SlotOfVar(Var* v, int32_t* slot);
  bool SameLine(CodeCard* a, CodeCard* b) { return a == b || LineOf(a) == LineOf(b); }
  size_t EmitBranch(int op, int reg, CodeCard* pos);
  void EmitLoopBack(size_t top, size_t body);
  void EmitDrop(int reg);
  void EmitCheck(int reg);
  bool GenSlotBinary(Node* n, int dst);
  bool GenElementStore(Node* n);
  bool GenMember(Node* n, int dst, int mode);
  // The statement being compiled whose value nothing uses, while it is generated.
  Node* Unused = nullptr;
  bool Gen(Node* n, int dst, bool valueOnly);
  bool GenNode(Node* n, int dst, bool valueOnly);
  bool Condition(CodeCard** slot, int* reg, CodeCard** pos);

  // ---- statements, as ExecuteStatements runs them
  bool Statements(CodeCard** slot, bool single, Loop* loop, bool* first);
  bool Switch(CodeCard* c, CodeCard** slot, Loop* loop, bool* first);
  bool Goto(CodeCard* c, CodeCard** slot, Loop* loop);
  bool ResolveGotos();
  void Poll(CodeCard* c, bool* first) {
    if (*first) {
      Emit(I_ENTRY, 0, 0, c);
      Code.back().Mode = c == GlobalEnd ? 1 : 0;
      *first = false;
    } else if (c != GlobalEnd) {
      Emit(I_POLL, 0, 0, c);
    }
  }
};

// The arguments between a call card and its partner, as EvaluateArguments takes them.
bool Compiler::Arguments(Node* n, CodeCard* call) {
  CodeCard* close = call->Pair;
  if (!close) return Refuse("unpaired call", call);
  CodeCard* a = Sig(call->Next);
  if (a == close) return true;
  for (;;) {
    bool byValue = false;
    if (Kind(a) == OP_ASSIGN) {
      byValue = true;
      a = Sig(a->Next);
    }
    Node* x = Expr(&a, close, 0, false, true, false);
    if (!x) return false;
    a = Sig(a);
    if (a != close && Kind(a) != CARD_ARG_COMMA) return Refuse("argument", a);
    n->Args.push_back(x);
    n->ByValue.push_back(byValue);
    if (a == close) return true;
    a = Sig(a->Next);
  }
}

// An array initializer from its "{" as BuildArrayInit reads it: elements separated by
// commas (one may end the list), each an expression or an initializer of its own.
Node* Compiler::Initializer(CodeCard* open, CodeCard* assign) {
  CodeCard* close = open->Pair;
  if (!close) return RefuseNode("unpaired brace", open);
  Node* n = Make(N_INIT, assign);
  n->Open = open;
  CodeCard* c = Sig(open->Next);
  if (c == close) return RefuseNode("empty initializer", open);
  for (;;) {
    Node* x;
    if (Kind(c) == CARD_BLOCK_OPEN) {
      x = Initializer(c, assign);
      if (!x) return nullptr;
      c = Sig(c->Pair->Next);
    } else {
      x = Expr(&c, close, 0, false, false, false);
      if (!x) return nullptr;
      c = Sig(c);
    }
    n->Args.push_back(x);
    if (c == close) break;
    if (Kind(c) != CARD_COMMA) return RefuseNode("initializer without comma", c);
    c = Sig(c->Next);
    if (c == close) break;
  }
  return n;
}

Node* Compiler::Operand(CodeCard** slot, CodeCard* stop) {
  CodeCard* c = *slot;
  switch (c->Kind) {
    case CARD_VALUE: *slot = c->Next; return Make(IsNumberLiteral(c->Payload.Value) ? N_CONST : N_VALUE, c);
    case CARD_LOCAL: *slot = c->Next; return Make(N_LOCAL, c);
    case CARD_GROUP_OPEN: {
      if (!c->Pair) return RefuseNode("unpaired parenthesis", c);
      CodeCard* inner = Sig(c->Next);
      Node* x = Expr(&inner, c->Pair, 0, false, true, false);
      if (!x) return nullptr;
      if (Sig(inner) != c->Pair) return RefuseNode("grouping does not end at its parenthesis", c);
      *slot = c->Pair->Next;
      return Make(N_GROUP, c, x);
    }
    case CARD_CALL_NAME:
    case CARD_CALL_FUNC: {
      Node* n = Make(N_CALL, c);
      if (!Arguments(n, c)) return nullptr;
      *slot = c->Pair->Next;
      return n;
    }
    case OP_NOT:
    case OP_COMPL:
    case OP_PLUS:
    case OP_NEG:
    case OP_INC:
    case OP_DEC: {
      CodeCard* next = Sig(c->Next);
      if (!next) return RefuseNode("unary operator without operand", c);
      Node* x = Expr(&next, stop, 0xD, false, false, false);
      if (!x) return nullptr;
      *slot = next;
      return Make(N_UNARY, c, x);
    }
    default: return RefuseNode("no operand", c);
  }
}

// Evaluate from *slot: waiting is the level of the operator waiting to the left (0 at
// the bottom of a stack), waitAssign whether that operator is a plain "=", base whether
// the stack is a fresh one (where a comma continues the expression).
Node* Compiler::Expr(CodeCard** slot, CodeCard* stop, int waiting, bool waitAssign, bool base, bool statement) {
  CodeCard* c = Sig(*slot);
  if (!c || c == stop) return RefuseNode("no operand", c ? c : *slot);
  if (!Going(c)) return nullptr;
  Node* n = Operand(&c, stop);
  if (!n) return nullptr;
  CodeCard* end = nullptr;
  for (;;) {
    c = Sig(c);
    if (!c) break;
    int k = c->Kind;
    if (!(CardLevel(k) > waiting || (k == OP_ASSIGN && waitAssign))) break;
    if (k == OP_NOT || k == OP_COMPL || k == OP_PLUS || k == OP_NEG) {
      end = c;
      break;
    }
    if (k == OP_COND) {
      CodeCard* b = Sig(c->Next);
      Node* x = Expr(&b, nullptr, 0, false, true, false);
      if (!x) return nullptr;
      b = Sig(b);
      if (Kind(b) != CARD_COND_COLON) return RefuseNode("conditional without colon", c);
      CodeCard* e = Sig(b->Next);
      Node* y = Expr(&e, nullptr, 0, false, true, false);
      if (!y) return nullptr;
      n = Make(N_COND, c, n, x, y);
      c = e;
      continue;
    }
    if (k == OP_LAND || k == OP_LOR) {
      CodeCard* r = Sig(c->Next);
      Node* y = Expr(&r, nullptr, CardLevel(k), false, false, false);
      if (!y) return nullptr;
      n = Make(N_LOGIC, c, n, y);
      c = r;
      continue;
    }
    if (k == OP_INDEX) {
      if (!c->Pair) return RefuseNode("unpaired bracket", c);
      CodeCard* i = Sig(c->Next);
      Node* x = Expr(&i, c->Pair, 0, false, true, false);
      if (!x) return nullptr;
      n = Make(N_INDEX, c, n, x);
      c = c->Pair->Next;
      continue;
    }
    if (k == OP_CALL_VALUE) {
      n = Make(N_CALL_VALUE, c, n);
      if (!Arguments(n, c)) return nullptr;
      c = c->Pair->Next;
      continue;
    }
    if (k == OP_MEMBER || k == OP_ARROW) {
      n = Make(N_MEMBER, c, n);
      c = c->Next;
      continue;
    }
    if (k == OP_INC || k == OP_DEC) {
      n = Make(N_POSTFIX, c, n);
      c = c->Next;
      continue;
    }
    CodeCard* r = Sig(c->Next);
    if (k == OP_ASSIGN && Kind(r) == CARD_BLOCK_OPEN) {
      // The initializer is built and assigned at once, before any operator after it.
      Node* y = Initializer(r, c);
      if (!y) return nullptr;
      n = Make(N_BINARY, c, n, y);
      c = r->Pair->Next;
      continue;
    }
    Node* y = Expr(&r, stop, CardLevel(k), k == OP_ASSIGN, false, false);
    if (!y) return nullptr;
    n = Make(N_BINARY, c, n, y);
    c = r;
  }
  if (Kind(c) == CARD_COMMA && base) {
    CodeCard* rest = Sig(c->Next);
    Node* y = Expr(&rest, stop, 0, false, true, statement);
    if (!y) return nullptr;
    *slot = rest;
    n = Make(N_COMMA, c, n, y);
    n->Root = true;
    return n;
  }
  if (statement && Kind(c) == CARD_STATEMENT_END) c = c->Next;
  *slot = c;
  if (end) {
    // The node may be a part of an enclosing evaluation's tree too; the group keeps
    // where this evaluation ended.
    n = Make(N_GROUP, n->Card, n);
    n->End = end;
  }
  n->Root = true;
  return n;
}

CodeCard* Compiler::Last(Node* n, bool exec) {
  if (n->End) return n->End;
  if (n->LastKnown & (1 << exec)) return n->Lasts[exec];
  CodeCard* last = LastOf(n, exec);
  n->LastKnown |= uint8_t(1 << exec);
  n->Lasts[exec] = last;
  return last;
}

CodeCard* Compiler::LastOf(Node* n, bool exec) {
  switch (n->Kind) {
    case N_CONST:
    case N_VALUE:
    case N_LOCAL:
    case N_CALL:
    case N_MEMBER:
    case N_POSTFIX: return n->Card;
    case N_GROUP: return Last(n->A, exec);
    case N_UNARY: return exec ? n->Card : Last(n->A, false);
    case N_BINARY:
    case N_COMMA: return Last(n->B, exec);
    case N_INDEX: return exec ? Last(n->B, true) : n->Card;
    // After a call through a value the walker's position stays where its arguments
    // left it; after an initializer, where its last element left it.
    case N_CALL_VALUE:
    case N_INIT: return exec && !n->Args.empty() ? Last(n->Args.back(), true) : n->Card;
    case N_LOGIC:
    case N_COND: {
      Node* tail = n->Kind == N_LOGIC ? n->B : n->C;
      CodeCard* skipped = Last(tail, false);
      if (!exec) return skipped;
      CodeCard* ran = Last(tail, true);
      if (!ran || !skipped) return nullptr;
      if (LineOf(ran) != LineOf(skipped)) {
        Refuse("position depends on a branch", n->Card);
        return nullptr;
      }
      return ran;
    }
  }
  return nullptr;
}

// Whether evaluating the node can change a variable or an element (so an element or a
// member read before it must be read as one, when the walker reads it), or let a member
// go. Selecting a member changes no value that is there: it can only make members and
// elements, or make an undefined variable a structure.
bool Compiler::Pure(Node* n) {
  if (!n) return true;
  if (EngineStackLow()) return false;  // deep enough to count as changing something
  switch (n->Kind) {
    case N_CALL:
    case N_CALL_VALUE:
    case N_INIT:
    case N_POSTFIX: return false;
    case N_UNARY:
      if (n->Card->Kind == OP_INC || n->Card->Kind == OP_DEC) return false;
      break;
    case N_BINARY:
      if (IsAssignKind(n->Card->Kind)) return false;
      break;
    default: break;
  }
  return Pure(n->A) && Pure(n->B) && Pure(n->C);
}

// With a work list of its own: an expression of millions of operands nests as deep.
// Every root of a nested evaluation asks again about the nodes below it, so answers are
// kept in the nodes: a chain of a million unary operators is asked about once per node.
bool HasAssign(Node* n) {
  if (!n) return false;
  std::vector<Node*> work{n}, order;
  while (!work.empty()) {
    Node* at = work.back();
    work.pop_back();
    if (!at || at->Assign >= 0) continue;
    order.push_back(at);
    work.insert(work.end(), at->Args.begin(), at->Args.end());
    work.push_back(at->A);
    work.push_back(at->B);
    work.push_back(at->C);
  }
  auto known = [](Node* c) { return c && c->Assign == 1; };
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Node* at = *it;
    bool found = (at->Kind == N_BINARY && at->Card->Kind == OP_ASSIGN) || known(at->A) || known(at->B) || known(at->C);
    for (Node* arg : at->Args) found = found || known(arg);
    at->Assign = found ? 1 : 0;
  }
  return n->Assign == 1;
}

// An assignment of a string literal can fail without failing its operator; the walker
// notices at the end of the evaluation that holds it, so the check stands there too.
bool Compiler::Gen(Node* n, int dst, bool valueOnly) {
  if (!GenNode(n, dst, valueOnly)) return false;
  if (n->Root && HasAssign(n)) EmitCheck(dst);
  return true;
}

bool Compiler::SlotOfVar(Var* v, int32_t* slot) {
  if (!v || !v->Flags) return false;
  auto found = GlobalSlots.find(v);
  if (found != GlobalSlots.end()) {
    *slot = found->second;
    return true;
  }
  int64_t s = int64_t(Locals) + int64_t(Globals.size());
  if (s > INT16_MAX) return false;
  Globals.push_back(v);
  GlobalSlots.emplace(v, int32_t(s));
  *slot = int32_t(s);
  return true;
}

// The frame slot a named operand is read from: a local or parameter, or a named Var the
// code holds (a global), which gets a slot after the locals.
bool Compiler::SlotOf(Node* n, int32_t* slot) {
  if (n->End) return false;
  if (n->Kind == N_LOCAL) {
    int32_t s = n->Card->Payload.Local;
    // The specialised forms hold a slot in 16 bits; a local beyond them is read by I_LOCAL.
    if (s < INT16_MIN || s > INT16_MAX || s >= Locals) return false;
    Slot(s);
    *slot = s;
    return true;
  }
  return n->Kind == N_VALUE && SlotOfVar(n->Card->Payload.Value, slot);
}

// A condition's jump merged into the operator that computed its truth.
size_t Compiler::EmitBranch(int op, int reg, CodeCard* pos) {
  Ins* last = Mergeable(reg);
  if (last && SameLine(last->Pos, pos)) {
    static const uint8_t merged[][2] = {{I_BINARY, I_BRANCH},
                                        {I_BINARY_K, I_BRANCH_K},
                                        {I_BINARY_L, I_BRANCH_L},
                                        {I_BINARY_LK, I_BRANCH_LK},
                                        {I_BINARY_LL, I_BRANCH_LL}};
    for (const auto& m : merged) {
      if (last->Op != m[0]) continue;
      last->Op = m[1];
      last->Mode = op == I_JUMP_TRUE ? 1 : 0;
      return Code.size() - 1;
    }
  }
  return Emit(op, reg, 0, pos);
}

// The end of a loop's round: a jump back to its condition at top, or, when the
// condition is a few instructions that jump only at their end (to leave the loop), the
// condition laid again here with its jump turned round, to the body: a round then
// costs no jump of its own. The copy polls and fails exactly where the condition does.
void Compiler::EmitLoopBack(size_t top, size_t body) {
  auto inside = [](int op) {
    switch (op) {
      case I_POLL:
      case I_INT:
      case I_FLOAT:
      case I_BYTE:
      case I_VAR:
      case I_LOCAL:
      case I_BINARY:
      case I_BINARY_K:
      case I_BINARY_F:
      case I_BINARY_L:
      case I_BINARY_LK:
      case I_BINARY_LF:
      case I_BINARY_LL:
      case I_BINARY_LR:
      case I_INDEX:
      case I_INDEX_L:
      case I_UNARY: return true;
      default: return false;
    }
  };
  auto last = [](int op) {
    switch (op) {
      case I_JUMP_FALSE:
      case I_BRANCH:
      case I_BRANCH_K:
      case I_BRANCH_L:
      case I_BRANCH_LK:
      case I_BRANCH_LL: return true;
      default: return false;
    }
  };
  bool copy = body > top && body - top <= 4 && last(Code[body - 1].Op) && Code[body - 1].Mode == 0;
  for (size_t i = top; copy && i + 1 < body; i++) copy = inside(Code[i].Op);
  if (!copy) {
    Emit(I_JUMP);
    Code.back().X.Jump = int32_t(top);
    return;
  }
  for (size_t i = top; i < body; i++) {
    Ins in = Code[i];
    Code.push_back(in, Code.Polls(i));
  }
  Ins& jump = Code.back();
  if (jump.Op == I_JUMP_FALSE)
    jump.Op = I_JUMP_TRUE;
  else
    jump.Mode = 1;
  jump.X.Jump = int32_t(body);
}

bool IsSlotStore(int op) {
  return op == I_STORE_L || op == I_STORE_LK || op == I_STORE_LF || op == I_STORE_LL || op == I_UPDATE_LK ||
         op == I_UPDATE_LL || op == I_UPDATE_RK || op == I_UPDATE_RF || op == I_STORE_MEMBER;
}

// The value of a statement let go: a store keeps none, a step of a named scalar becomes
// one instruction.
void Compiler::EmitDrop(int reg) {
  Ins* last = Mergeable(reg);
  if (last && IsSlotStore(last->Op)) {
    last->Mode |= STORE_UNUSED;
    return;
  }
  bool step =
      last && (last->Op == I_POSTFIX || (last->Op == I_UNARY && (last->Kind == OP_INC || last->Kind == OP_DEC)));
  if (step && Mergeable(reg, 2)) {
    Ins& load = Code[Code.size() - 2];
    int32_t slot = load.X.I;
    bool named = false;
    if (load.A == reg && load.Op == I_LOCAL)
      named = slot >= INT16_MIN && slot <= INT16_MAX && slot < Locals && (slot >= 0 || SameLine(load.Pos, last->Pos));
    else if (load.A == reg && load.Op == I_VAR)
      named = SlotOfVar(load.X.V, &slot);
    // The step takes the operator's position: a poll folded into the load keeps its line.
    if (Code.Polls(Code.size() - 2) && !SameLine(load.Pos, last->Pos)) named = false;
    if (named) {
      Ins in = *last;
      in.Op = I_STEP_L;
      in.Mode = last->Op == I_UNARY ? STEP_PREFIX : 0;
      in.B = uint16_t(int16_t(slot));
      in.X.I = last->Kind == OP_INC ? 1 : -1;
      Code.pop_back();
      Code.back() = in;
      return;
    }
  }
  // A call whose value is let go at once tells the built-in it calls (CALL_UNUSED).
  if (Code.size() && InsOperation(Code.back().Op) == I_CALL && Code.back().A == reg)
    Code.back().Kind = int16_t(uint16_t(Code.back().Kind) | CALL_UNUSED);
  Emit(I_DROP, reg);
}

// The check for a pending error after an evaluation: part of a store that ends it.
void Compiler::EmitCheck(int reg) {
  Ins* last = Mergeable(reg);
  if (last && (IsSlotStore(last->Op) || last->Op == I_STORE_ELEMENT)) {
    last->Mode |= STORE_CHECK;
    return;
  }
  Emit(I_CHECK, reg);
}

// A binary operator whose left operand is a named variable read through its frame slot,
// with its right operand in the same instruction; false when the forms do not apply
// (nothing emitted then).
bool Compiler::GenSlotBinary(Node* n, int dst) {
  int op = n->Card->Kind;
  Node* a = n->A;
  Node* b = n->B;
  int32_t left, right = 0;
  if (a->Kind != N_LOCAL && a->Kind != N_VALUE) return false;
  CodeCard* pos = Last(b, true);
  if (!pos) return false;
  bool isInt = b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_INT;
  bool isFloat = b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_FLOAT;
  bool isSlot = !isInt && !isFloat && (b->Kind == N_LOCAL || b->Kind == N_VALUE) && SlotOf(b, &right);
  if (!SlotOf(a, &left)) return false;
  // A parameter not passed is reported at its own card: the instruction's position must
  // stand for it, and nothing may run between.
  bool simple = isInt || isFloat || isSlot;
  if (left < 0 && (!simple || !SameLine(a->Card, pos))) return false;
  bool assigns = IsAssignKind(op);
  int form;
  if (assigns)
    form = isInt ? I_STORE_LK : isFloat ? I_STORE_LF : isSlot ? I_STORE_LL : I_STORE_L;
  else
    form = isInt ? I_BINARY_LK : isFloat ? I_BINARY_LF : isSlot ? I_BINARY_LL : I_BINARY_LR;
  if (!simple && !Gen(b, dst, true)) return false;
  int update = op == OP_ASSIGN       ? UPDATE_ASSIGN
               : op == OP_ADD_ASSIGN ? UPDATE_ADD
               : op == OP_SUB_ASSIGN ? UPDATE_SUB
               : op == OP_MUL_ASSIGN ? UPDATE_MUL
                                     : -1;
  if (form == I_STORE_L && update >= 0) {
    // "x (op)= y op z" in one instruction when the right side ends in one operator with
    // a named or constant right operand: the operator, then the store.
    Ins* last = Mergeable(dst);
    if (last && SameLine(last->Pos, pos)) {
      if (last->Op == I_BINARY_LK || last->Op == I_BINARY_LL) {
        last->Op = last->Op == I_BINARY_LK ? I_UPDATE_LK : I_UPDATE_LL;
        last->X.Jump = left;
        last->Mode = uint8_t(update);
        return true;
      }
      if (last->Op == I_BINARY_K || last->Op == I_BINARY_F) {
        last->Op = last->Op == I_BINARY_K ? I_UPDATE_RK : I_UPDATE_RF;
        last->B = uint16_t(int16_t(left));
        last->Mode = uint8_t(update);
        return true;
      }
    }
  }
  Emit(form, dst, 0, pos);
  Ins& in = Code.back();
  in.B = uint16_t(int16_t(left));  // a slot, not a register
  in.Kind = int16_t(op);
  if (isInt) in.X.I = b->Card->Payload.Value->Mem->Value.Long;
  if (isFloat) in.X.F = b->Card->Payload.Value->Mem->Value.Float;
  if (isSlot) in.X.I = right;
  return true;
}

// "array[index] = value;" as a statement, value a constant or a named variable: the
// element written in place when it is there. The element is made after the value is
// taken, which nothing can tell apart for such values.
bool Compiler::GenElementStore(Node* n) {
  if (n->Kind != N_BINARY || n->End || n->Card->Kind != OP_ASSIGN || n->A->Kind != N_INDEX) return false;
  Node* index = n->A;
  Node* b = n->B;
  int32_t slot = 0;
  int form;
  if (b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_INT)
    form = ELEMENT_INT;
  else if (b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_FLOAT)
    form = ELEMENT_FLOAT;
  else if ((b->Kind == N_LOCAL || b->Kind == N_VALUE) && SlotOf(b, &slot) && slot >= 0)
    form = ELEMENT_SLOT;
  else
    return false;
  CodeCard* pos = Last(b, true);
  CodeCard* at = Last(index->B, true);
  if (!pos || !at || !SameLine(pos, at) || HasAssign(index)) return false;
  if (!Gen(index->A, Base, false) || !Gen(index->B, Base + 1, true)) return false;
  Emit(I_STORE_ELEMENT, Base, Base + 1, pos);
  Ins& in = Code.back();
  in.Kind = OP_ASSIGN;
  in.Mode = uint8_t(form | STORE_CHECK);
  if (form == ELEMENT_INT) in.X.I = b->Card->Payload.Value->Mem->Value.Long;
  if (form == ELEMENT_FLOAT) in.X.F = b->Card->Payload.Value->Mem->Value.Float;
  if (form == ELEMENT_SLOT) in.X.I = slot;
  return true;
}

bool Compiler::GenNode(Node* n, int dst, bool valueOnly) {
  // Operands nest as deep as the expression is long; near the stack's floor the walker,
  // which reports 8000 there, takes the function instead.
  if (dst > 240 || EngineStackLow()) return Refuse("expression too deep", n->Card);
  if (!Going(n->Card)) return false;
  switch (n->Kind) {
    case N_CONST: {
      Var* v = n->Card->Payload.Value;
      VarMem* m = v->Mem;
      // Positions of instructions that cannot fail only carry a poll folded into them.
      if (m->DataType == VEK_FLOAT) {
        Emit(I_FLOAT, dst, 0, n->Card);
        Code.back().X.F = m->Value.Float;
      } else {
        Emit(m->DataType == VEK_BYTE ? I_BYTE : I_INT, dst, 0, n->Card);
        Code.back().X.I = m->DataType == VEK_BYTE ? m->Value.Byte : m->Value.Long;
      }
      return true;
    }
    case N_VALUE:
      Emit(I_VAR, dst, 0, n->Card);
      Code.back().X.V = n->Card->Payload.Value;
      return true;
    case N_LOCAL:
      // The frame of a compiled call holds the code's globals right after its locals.
      if (n->Card->Payload.Local >= Locals) return Refuse("local outside the frame", n->Card);
      Emit(I_LOCAL, dst, 0, n->Card);
      Code.back().X.I = n->Card->Payload.Local;
      Slot(n->Card->Payload.Local);
      return true;
    case N_GROUP: return Gen(n->A, dst, valueOnly);
    case N_CALL: Emit(I_RESOLVE, dst, 0, n->Card); return GenCall(n, dst);
    case N_CALL_VALUE:
      if (!Gen(n->A, dst, false)) return false;
      Emit(I_CALL_VALUE, dst, 0, n->Card);
      return GenCall(n, dst);
    case N_INIT: {
      CodeCard* pos = n->Card;
      return GenInit(n, dst, &pos, false);
    }
    case N_UNARY: {
      int op = n->Card->Kind;
      bool step = op == OP_INC || op == OP_DEC;
      if (!Gen(n->A, dst, !step)) return false;
      Emit(I_UNARY, dst, 0, n->Card);
      Code.back().Kind = int16_t(op);
      return true;
    }
    case N_BINARY: {
      int op = n->Card->Kind;
      bool assigns = IsAssignKind(op);
      if (GenSlotBinary(n, dst)) return true;
      if (Reason) return false;
      // A member stored into by a statement whose right side can free nothing is
      // borrowed from its structure for the store, not bound.
      bool borrowed = assigns && n == Unused && n->A->Kind == N_MEMBER && Pure(n->B);
      if (borrowed) {
        if (!GenMember(n->A, dst, MEMBER_BORROW)) return false;
      } else if (!Gen(n->A, dst, !assigns && Pure(n->B))) {
        return false;
      }
      // A right operand that is a named variable or a constant is fetched by the
      // operator itself, when the walker fetches it: after the left operand.
      Node* b = n->B;
      int32_t slot = 0;
      int form = borrowed ? I_STORE_MEMBER : assigns ? (op == OP_ASSIGN ? I_ASSIGN : I_COMPOUND) : I_BINARY;
      uint8_t fetch = 0;
      bool isInt = b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_INT;
      bool isFloat = !assigns && b->Kind == N_CONST && b->Card->Payload.Value->Mem->DataType == VEK_FLOAT;
      if (isInt) {
        fetch = FETCH_INT;
        if (!assigns) form = I_BINARY_K;
      } else if (isFloat) {
        form = I_BINARY_F;
      } else if ((b->Kind == N_LOCAL || b->Kind == N_VALUE) && SlotOf(b, &slot)) {
        fetch = FETCH_LOCAL;
        if (!assigns) form = I_BINARY_L;
      } else if (!Gen(b, dst + 1, true)) {
        return false;
      }
      CodeCard* pos = Last(b, true);
      if (!pos) return false;
      Emit(form, dst, dst + 1, pos);
      Ins& in = Code.back();
      in.Kind = int16_t(op);
      if (assigns) in.Mode = fetch;
      if (fetch == FETCH_LOCAL) in.X.I = slot;
      if (isInt) in.X.I = b->Card->Payload.Value->Mem->Value.Long;
      if (isFloat) in.X.F = b->Card->Payload.Value->Mem->Value.Float;
      return true;
    }
    case N_LOGIC: {
      bool isAnd = n->Card->Kind == OP_LAND;
      if (!Gen(n->A, dst, true)) return false;
      size_t shortcut = EmitBranch(isAnd ? I_JUMP_FALSE : I_JUMP_TRUE, dst, n->Card);
      if (!Gen(n->B, dst, true)) return false;
      CodeCard* pos = Last(n->B, true);
      if (!pos || !Last(n, true)) return false;
      Emit(I_TRUTH, dst, 0, pos);
      size_t done = Emit(I_JUMP);
      PatchHere(shortcut);
      Emit(I_SET_INT, dst);
      Code.back().X.I = isAnd ? 0 : 1;
      PatchHere(done);
      return true;
    }
    case N_COND: {
      if (!Last(n, true)) return false;
      if (!Gen(n->A, dst, true)) return false;
      size_t other = EmitBranch(I_JUMP_FALSE, dst, n->Card);
      if (!Gen(n->B, dst, valueOnly)) return false;
      size_t done = Emit(I_JUMP);
      PatchHere(other);
      if (!Gen(n->C, dst, valueOnly)) return false;
      PatchHere(done);
      return true;
    }
    case N_INDEX: {
      if (!Gen(n->A, dst, false)) return false;
      CodeCard* pos = Last(n->B, true);
      if (!pos) return false;
      int32_t slot;
      if (valueOnly && (n->B->Kind == N_LOCAL || n->B->Kind == N_VALUE) && SlotOf(n->B, &slot)) {
        Emit(I_INDEX_L, dst, 0, pos);
        Code.back().X.I = slot;
        return true;
      }
      if (!Gen(n->B, dst + 1, true)) return false;
      Emit(I_INDEX, dst, dst + 1, pos);
      Code.back().Mode = valueOnly ? 1 : 0;
      return true;
    }
    case N_MEMBER: return GenMember(n, dst, valueOnly ? MEMBER_VALUE : MEMBER_HOLD);
    case N_POSTFIX:
      if (!Gen(n->A, dst, false)) return false;
      Emit(I_POSTFIX, dst, 0, n->Card);
      Code.back().Kind = int16_t(n->Card->Kind);
      return true;
    case N_COMMA:
      if (!Gen(n->A, dst, true)) return false;
      EmitDrop(dst);
      return Gen(n->B, dst, valueOnly);
  }
  return Refuse("unknown node", n->Card);
}

// A member into dst as mode says: of a named structure, or of an element of a named array
// by a named index, in one instruction, else of the structure computed first. The one
// instruction reports the faults of the name, the index and the member at the member's
// card, so it needs them on one line.
bool Compiler::GenMember(Node* n, int dst, int mode) {
  Node* s = n->A;
  CodeCard* card = n->Card;
  auto named = [&](Node* x, int32_t* slot) {
    return (x->Kind == N_LOCAL || x->Kind == N_VALUE) && SlotOf(x, slot) && *slot <= INT16_MAX &&
           (*slot >= 0 || SameLine(x->Card, card));
  };
  int32_t slot = 0, index = 0;
  int op = I_MEMBER;
  if (card->Kind == OP_MEMBER && named(s, &slot)) {
    op = I_MEMBER_L;
  } else if (card->Kind == OP_MEMBER && s->Kind == N_INDEX && named(s->A, &slot) && named(s->B, &index) &&
             SameLine(s->B->Card, card)) {
    op = I_MEMBER_EL;
  } else if (!Gen(s, dst, false)) {
    return false;
  }
  Emit(op, dst, 0, card);
  Ins& in = Code.back();
  in.Mode = uint8_t(mode);
  in.Kind = -1;  // no position of the member known yet
  if (op != I_MEMBER) in.B = uint16_t(int16_t(slot));
  if (op == I_MEMBER_EL) in.X.Jump = index;
  // A name shorter than a member name's word, with the zeros after it.
  const char* name = card->Payload.Name;
  if (name && name[0] && strlen(name) < MEMBER_NAME_WORD) {
    char word[MEMBER_NAME_WORD] = {};
    memcpy(word, name, strlen(name));
    uint32_t w;
    memcpy(&w, word, sizeof w);
    in.X.I = int32_t(w);
  }
  return true;
}

// The arguments and the call of the function resolved into dst.
bool Compiler::GenCall(Node* n, int dst) {
  int count = int(n->Args.size());
  int last = CALL_LAST_READY;
  uint16_t lent = 0;
  for (int i = 0; i < count; i++) {
    if (!Gen(n->Args[size_t(i)], dst + 1 + i, false)) return false;
    // A constant is an unboxed number, and a local or parameter a Var its frame binds
    // (never a temporary or a literal): I_ARG would leave either as it is.
    NodeKind kind = n->Args[size_t(i)]->Kind;
    if (kind == N_LOCAL && !n->ByValue[size_t(i)]) {
      if (i < 15) lent |= uint16_t(1u << i);
      continue;
    }
    if (kind == N_CONST) continue;
    // An operator's result other than an assignment's is a new value, never a named
    // Var or a literal, which is all that I_ARG looks for when it is not copying.
    if (!n->ByValue[size_t(i)] &&
        ((kind == N_BINARY && !IsAssignKind(n->Args[size_t(i)]->Card->Kind)) || kind == N_LOGIC))
      continue;
    if (i == count - 1) {
      last = n->ByValue[size_t(i)] ? CALL_LAST_BY_VALUE : CALL_LAST_PLAIN;
      continue;
    }
    Emit(I_ARG, dst + 1 + i, i + 1);  // B: back to the function register
    Code.back().Mode = n->ByValue[size_t(i)] ? 1 : 0;
  }
  CodeCard* pos = count ? Last(n->Args.back(), true) : n->Card;
  if (!pos) return false;
  if (count > 240) return Refuse("too many arguments", n->Card);
  Emit(I_CALL, dst, count, pos);
  Code.back().Mode = uint8_t(last);
  Code.back().Kind = int16_t(lent);
  Code.back().X.Card = n->Kind == N_CALL ? n->Card : nullptr;
  return true;
}

// An initializer's array made in dst and its elements stored one by one, a nested
// initializer's array in the register after its parent's; *pos follows the walker's
// position from element to element.
bool Compiler::GenInit(Node* n, int dst, CodeCard** pos, bool nested) {
  if (dst > 240) return Refuse("initializer nested too deeply", n->Open);
  Emit(I_INIT, dst, nested ? dst - 1 : 0, *pos);
  Code.back().Mode = nested ? 1 : 0;
  for (size_t i = 0; i < n->Args.size(); i++) {
    Node* e = n->Args[i];
    if (e->Kind == N_INIT) {
      if (!GenInit(e, dst + 1, pos, true)) return false;
    } else {
      if (!Gen(e, dst + 1, false)) return false;
      *pos = Last(e, true);
      if (!*pos) return false;
    }
    Emit(I_ELEMENT, dst, dst + 1, *pos);
    Code.back().X.I = int32_t(i);
  }
  return true;
}

// EvaluateCondition in executing mode: the poll, the expression and its truth, which the
// caller's jump takes.
bool Compiler::Condition(CodeCard** slot, int* reg, CodeCard** pos) {
  CodeCard* c = Sig(*slot);
  if (!c) return Refuse("condition missing", *slot);
  // A parenthesized condition followed by "++" or "--" ends at its parenthesis: the
  // step begins the statement after it.
  CodeCard* stop = nullptr;
  CodeCard* after = nullptr;
  if (Kind(c) == CARD_GROUP_OPEN && c->Pair) {
    CodeCard* next = Sig(c->Pair->Next);
    if (Kind(next) == OP_INC || Kind(next) == OP_DEC) {
      stop = c->Pair;
      after = next;
      c = Sig(c->Next);
      if (!c) return Refuse("condition missing", *slot);
    }
  }
  Emit(I_POLL, 0, 0, c);
  Node* x = Expr(&c, stop, 0, false, true, false);
  if (!x) return false;
  if (after) {
    if (Sig(c) != stop) return Refuse("condition ends before its parenthesis", c);
    c = after;
  }
  *pos = Last(x, true);
  if (!*pos) return false;
  if (!Gen(x, Base, true)) return false;
  *reg = Base;
  *slot = c;
  return true;
}

// One statement (single), or the statements up to the "}" that ends the sequence, where
// *slot is left; loop is the innermost loop, for break and continue.
bool Compiler::Statements(CodeCard** slot, bool single, Loop* loop, bool* first) {
  for (;;) {
    CodeCard* c = Sig(*slot);
    *slot = c;
    if (!c) return Refuse("statement runs past the end", nullptr);
    if (!Going(c)) return false;
    NodesUsed = 0;
    Poll(c, first);
    switch (c->Kind) {
      case CARD_BLOCK_OPEN: {
        if (!c->Pair) return Refuse("unpaired brace", c);
        CodeCard* inner = c->Next;
        if (!Statements(&inner, false, loop, first)) return false;
        if (inner != c->Pair) return Refuse("block ends at another brace", c);
        *slot = c->Pair->Next;
        break;
      }
      case CARD_BLOCK_CLOSE:
        if (single) return Refuse("statement missing before a brace", c);
        return true;
      case CARD_LABEL:
        if (Header) return Refuse("label in a for header", c);
        Labels.push_back({Here(), c});
        *slot = c->Next;
        continue;
      case CARD_BREAK:
      case CARD_CONTINUE: {
        // continue leaves the switches inside the loop, whose values are let go.
        Loop* target = loop;
        if (c->Kind == CARD_CONTINUE)
          while (target && target->Switch >= 0) target = target->Outer;
        if (!target || Header) return Refuse("break or continue outside a loop", c);
        for (Loop* s = loop; s != target; s = s->Outer) Emit(I_DROP, s->Switch);
        CodeCard* next = Sig(c->Next);
        *slot = Kind(next) == CARD_STATEMENT_END ? next->Next : c->Next;
        size_t j = Emit(I_JUMP);
        (c->Kind == CARD_BREAK ? target->Breaks : target->Continues).push_back(j);
        break;
      }
      case CARD_RETURN: {
        CodeCard* e = c->Next;
        CodeCard* s = Sig(e);
        if (Kind(s) == CARD_STATEMENT_END) {
          *slot = s->Next;
          Emit(I_RETURN_NONE);
        } else if (Kind(s) == CARD_BLOCK_CLOSE) {
          *slot = s;
          Emit(I_RETURN_NONE);
        } else {
          if (!s || !IsOperandStart(s->Kind)) return Refuse("return value", c);
          Node* x = Expr(&e, nullptr, 0, false, true, true);
          if (!x || !Gen(x, Base, true)) return false;
          CodeCard* pos = Last(x, true);
          if (!pos) return false;
          // A named variable alone is read and returned by one instruction, at its name.
          Ins* load = Mergeable(Base);
          if (load && load->Op == I_LOCAL && load->Pos == pos)
            load->Op = I_RETURN_L;
          else
            Emit(I_RETURN, Base, 0, pos);
          *slot = e;
        }
        break;
      }
      case CARD_IF: {
        CodeCard* cur = c->Next;
        int reg;
        CodeCard* pos;
        if (!Condition(&cur, &reg, &pos)) return false;
        size_t skip = EmitBranch(I_JUMP_FALSE, reg, pos);
        if (!Statements(&cur, true, loop, first)) return false;
        CodeCard* e = Sig(cur);
        if (Kind(e) == CARD_ELSE) {
          size_t done = Emit(I_JUMP);
          PatchHere(skip);
          cur = e->Next;
          if (!Statements(&cur, true, loop, first)) return false;
          PatchHere(done);
        } else {
          PatchHere(skip);
        }
        *slot = cur;
        break;
      }
      case CARD_WHILE: {
        Loop inner;
        inner.Outer = loop;
        size_t top = Here();
        CodeCard* cur = c->Next;
        int reg;
        CodeCard* pos;
        if (!Condition(&cur, &reg, &pos)) return false;
        inner.Breaks.push_back(EmitBranch(I_JUMP_FALSE, reg, pos));
        size_t body = Here();
        if (!Statements(&cur, true, &inner, first)) return false;
        EmitLoopBack(top, body);
        for (size_t j : inner.Continues) Code[j].X.Jump = int32_t(top);
        for (size_t j : inner.Breaks) PatchHere(j);
        *slot = cur;
        break;
      }
      case CARD_DO: {
        Loop inner;
        inner.Outer = loop;
        size_t top = Here();
        CodeCard* cur = c->Next;
        if (!Statements(&cur, true, &inner, first)) return false;
        CodeCard* w = Sig(cur);
        if (Kind(w) != CARD_WHILE) return Refuse("do without while", c);
        for (size_t j : inner.Continues) PatchHere(j);
        cur = w->Next;
        int reg;
        CodeCard* pos;
        if (!Condition(&cur, &reg, &pos)) return false;
        EmitBranch(I_JUMP_TRUE, reg, pos);
        Code.back().X.Jump = int32_t(top);
        for (size_t j : inner.Breaks) PatchHere(j);
        CodeCard* e = Sig(cur);
        if (Kind(e) == CARD_STATEMENT_END) cur = e->Next;
        *slot = cur;
        break;
      }
      case CARD_FOR: {
        CodeCard* open = Sig(c->Next);
        if (Kind(open) != CARD_GROUP_OPEN || !open->Pair) return Refuse("for header", c);
        CodeCard* close = open->Pair;
        CodeCard* cur = open->Next;
        Header++;
        bool init = Statements(&cur, true, loop, first);
        Header--;
        if (!init) return false;
        if (Kind(PrevSignificant(cur)) != CARD_STATEMENT_END) return Refuse("for header", c);
        Loop inner;
        inner.Outer = loop;
        size_t top = Here();
        size_t start = top;
        CodeCard* t = Sig(cur);
        if (Kind(t) != CARD_STATEMENT_END) {
          int reg;
          CodeCard* pos;
          if (!Condition(&t, &reg, &pos)) return false;
          inner.Breaks.push_back(EmitBranch(I_JUMP_FALSE, reg, pos));
          start = Here();
          t = Sig(t);
          if (Kind(t) != CARD_STATEMENT_END) return Refuse("for header", c);
        }
        CodeCard* increment = Sig(t->Next);
        CodeCard* body = close->Next;
        if (!Statements(&body, true, &inner, first)) return false;
        for (size_t j : inner.Continues) PatchHere(j);
        if (increment != close) {
          CodeCard* inc = increment;
          if (!IsOperandStart(Kind(increment))) return Refuse("for increment", increment);
          Header++;
          bool step = Statements(&inc, true, loop, first);
          Header--;
          if (!step) return false;
        }
        EmitLoopBack(top, start);
        for (size_t j : inner.Breaks) PatchHere(j);
        *slot = body;
        break;
      }
      case CARD_GOTO:
        if (!Goto(c, slot, loop)) return false;
        break;
      case CARD_SWITCH:
        if (!Switch(c, slot, loop, first)) return false;
        break;
      default: {
        if (c->Kind == CARD_STATEMENT_END) {
          *slot = c->Next;
          break;
        }
        if (!IsOperandStart(c->Kind)) return Refuse("no statement", c);
        Node* x = Expr(slot, nullptr, 0, false, true, true);
        if (!x) return false;
        if (GenElementStore(x)) break;
        Unused = x;
        bool ok = !Reason && Gen(x, Base, true);
        Unused = nullptr;
        if (!ok) return false;
        EmitDrop(Base);
        break;
      }
    }
    if (single) return true;
  }
}

// goto: a jump to the label the walker's search from the top of the function finds
// (ResolveGotos). The walker's goto leaves every statement it is in, so the switches
// around it let their values go.
bool Compiler::Goto(CodeCard* c, CodeCard** slot, Loop* loop) {
  if (Header) return Refuse("goto in a for header", c);
  if (!c->Payload.Name || !c->Payload.Name[0]) return Refuse("goto without a label", c);
  CodeCard* next = Sig(c->Next);
  *slot = Kind(next) == CARD_STATEMENT_END ? next->Next : c->Next;
  for (; loop; loop = loop->Outer)
    if (loop->Switch >= 0) Emit(I_DROP, loop->Switch);
  Gotos.push_back({Emit(I_JUMP), c});
  return true;
}

// The search meets the labels in the order of the cards, and the constructs around the
// label it stops at then run as if control had come there; so the jump goes to the
// first label of that name. Without one, the walker reports 1405 once it has walked
// the whole function, at its closing brace.
bool Compiler::ResolveGotos() {
  if (Gotos.empty()) return true;
  Emit(I_RETURN_NONE);
  for (const Jump& g : Gotos) {
    CodeCard* label = nullptr;
    for (CodeCard* c = Fn->Code; c && c != Fn->Code->Pair && !label; c = c->Next)
      if (c->Kind == CARD_LABEL && NameEqual(c->Payload.Name, g.Card->Payload.Name)) label = c;
    if (!label) {
      PatchHere(g.At);
      Emit(I_NO_LABEL, 0, 0, Fn->Code->Pair);
      Code.back().X.Card = g.Card;
      continue;
    }
    size_t k = 0;
    while (k < Labels.size() && Labels[k].Card != label) k++;
    if (k == Labels.size()) return Refuse("label where the compiler does not reach", label);
    Code[g.At].X.Jump = int32_t(Labels[k].At);
  }
  return true;
}

// switch as ExecuteSwitch runs it: the value is held in a register of its own while the
// body runs (a named variable by reference, as the walker holds it), the cases' values
// are computed and compared in their order until one matches, and the body runs from
// there, falling through the cases after it; without a match it runs from the last
// default. Falling through a case jumps over its test.
bool Compiler::Switch(CodeCard* c, CodeCard** slot, Loop* loop, bool* first) {
  CodeCard* cur = c->Next;
  Node* x = Expr(&cur, nullptr, 0, false, true, false);
  if (!x) return false;
  CodeCard* open = Sig(cur);
  if (Kind(open) != CARD_BLOCK_OPEN || !open->Pair) return Refuse("switch without its body", c);
  CodeCard* close = open->Pair;
  int value = Base;
  if (!Gen(x, value, false)) return false;
  CodeCard* pos = Last(x, true);
  if (!pos) return false;
  Emit(I_SWITCH, value, 0, pos);
  Loop inner;
  inner.Outer = loop;
  inner.Switch = value;
  size_t test = Emit(I_JUMP);  // to the first case's test
  int32_t defaultAt = -1;
  Base = value + 1;
  bool ok = true;
  for (cur = Sig(open->Next); ok && cur != close; cur = Sig(cur)) {
    if (!cur) {
      ok = Refuse("switch body runs past the end", c);
    } else if (cur->Kind == CARD_DEFAULT) {
      cur = Sig(cur->Next);
      if (Kind(cur) == CARD_CASE_COLON) cur = cur->Next;
      defaultAt = int32_t(Here());
    } else if (cur->Kind == CARD_CASE) {
      size_t over = Emit(I_JUMP);
      PatchHere(test);
      cur = cur->Next;
      Node* v = Expr(&cur, nullptr, 0, false, true, false);
      CodeCard* colon = Sig(cur);
      if (Kind(colon) == CARD_CASE_COLON) cur = colon->Next;
      CodeCard* at = v && Gen(v, value + 1, true) ? Last(v, true) : nullptr;
      if (!at) {
        ok = false;
        break;
      }
      test = Emit(I_CASE, value, value + 1, at);
      PatchHere(over);
    } else {
      ok = Statements(&cur, true, &inner, first);
    }
  }
  Base = value;
  if (!ok) return false;
  if (defaultAt >= 0)
    Code[test].X.Jump = defaultAt;
  else
    inner.Breaks.push_back(test);
  for (size_t j : inner.Breaks) PatchHere(j);
  Emit(I_DROP, value);
  *slot = close->Next;
  return true;
}

CompiledCode* Compiler::Run(const char** reason, const void** where) {
  CodeCard* open = Fn->Code;
  Locals = Fn->NameCount - Fn->DeclaredParams;
  bool ok = open && open->Pair;
  if (ok && Fn->Name[0] == ':') GlobalEnd = open->Pair;
  if (ok) {
    CodeCard* slot = open->Next;
    bool first = true;
    ok = Statements(&slot, false, nullptr, &first) && (slot == open->Pair || Refuse("body ends early", slot));
  }
  if (ok) ok = ResolveGotos();
  if (!ok) {
    *reason = Reason ? Reason : "function without body";
    *where = Where;
    return nullptr;
  }
  Emit(I_END);
  int count = int(Code.size());
  CompiledCode* code = Code.Take(sizeof(Var*) * (size_t(Locals) + Globals.size()));
  code->Count = count;
  // MaxReg is one past the highest register an instruction names; every call sets up
  // and lets go of that many.
  code->Registers = MaxReg;
  code->Parameters = Parameters;
  code->Locals = Locals;
  code->Globals = int(Globals.size());
  code->Rest = code->Locals + code->Globals;
  code->Held = ReadOnlyParameters(code->Code, count, Parameters);
  code->Immediate = ImmediateParameters(code->Code, count, code->Held);
  Var** frame = const_cast<Var**>(CodeFrame(code));
  for (int32_t k = 0; k < Locals; k++) frame[k] = nullptr;
  if (!Globals.empty()) memcpy(frame + Locals, Globals.data(), sizeof(Var*) * Globals.size());
  return code;
}

}  // namespace

// A parameter is only read when every instruction that names its slot takes the value
// and keeps nothing of the Var (an operand, a compared value, an index, a returned copy);
// a store, a step, a borrow (I_LOCAL, which a call may bind or an assignment may share)
// or any operation not listed here names it otherwise, and an unlisted operation anywhere
// leaves every parameter as it is.
uint32_t ReadOnlyParameters(const Ins* code, int count, int parameters) {
  auto bit = [](int32_t slot) -> uint32_t { return slot < 0 && slot >= -HELD_MAX ? 1u << (-1 - slot) : 0; };
  uint32_t written = 0;
  for (int k = 0; k < count; k++) {
    const Ins& in = code[k];
    int32_t b = int16_t(in.B);
    switch (GeneralForm(InsOperation(in.Op))) {
      case I_ENTRY:
      case I_POLL:
      case I_INT:
      case I_FLOAT:
      case I_BYTE:
      case I_VAR:
      case I_BINARY:
      case I_BINARY_K:
      case I_BINARY_F:
      case I_BRANCH:
      case I_BRANCH_K:
      case I_UNARY:
      case I_POSTFIX:
      case I_RESOLVE:
      case I_ARG:
      case I_CALL:
      case I_JUMP_FALSE:
      case I_JUMP_TRUE:
      case I_TRUTH:
      case I_SET_INT:
      case I_DROP:
      case I_CHECK:
      case I_JUMP:
      case I_RETURN:
      case I_RETURN_NONE:
      case I_END:
      case I_NO_LABEL:
        break;
      // Slots whose value is read: I, B, or both.
      case I_BINARY_L:
      case I_BRANCH_L:
      case I_INDEX_L:
      case I_RETURN_L:
      case I_BINARY_LK:
      case I_BINARY_LF:
      case I_BINARY_LR:
      case I_BRANCH_LK:
      case I_BINARY_LL:
      case I_BRANCH_LL:
        break;
      // Slot B written (the source of I_STORE_LL, slot I, is read).
      case I_STORE_L:
      case I_STORE_LK:
      case I_STORE_LF:
      case I_STORE_LL:
      case I_UPDATE_RK:
      case I_UPDATE_RF:
      case I_STEP_L:
      case I_STEP_LT:
      case I_STEP_LT_K:
      case I_STEP_LT_L:
        written |= bit(b);
        break;
      // A borrow of slot I, which what takes the register may bind, share or write.
      case I_LOCAL:
        written |= bit(in.X.I);
        break;
      // Slot Jump written, B (and I) read.
      case I_UPDATE_LK:
      case I_UPDATE_LL:
        written |= bit(in.X.Jump);
        break;
      default:
        return 0;
    }
  }
  uint32_t all = parameters >= HELD_MAX ? (1u << HELD_MAX) - 1 : (1u << parameters) - 1;
  return all & ~written;
}

// Every form that reads a held parameter knows an int in the slot itself (SLOT_NUM)
// but the float chains, whose way for floats reads the Var at once: a parameter one of
// them reads keeps a Var. The mark is the sign bit of the slot's word, so only where a
// pointer has room for an int beside it and no user address has it.
uint32_t ImmediateParameters(const Ins* code, int count, uint32_t held) {
#if !(defined(__x86_64__) || defined(__aarch64__))
  return 0;
#endif
  if (sizeof(Var*) < sizeof(uint64_t)) return 0;
  for (int k = 0; k < count && held; k++) {
    int op = InsOperation(code[k].Op);
    int32_t b = int16_t(code[k].B);
    if (op >= I_CHAIN_LF_ADD && op < I_COUNT && b < 0 && b >= -HELD_MAX) held &= ~(1u << (-1 - b));
  }
  return held;
}

CompiledCode* CompileFunction(CallContext* ctx, FunctionDef* fn, const char** reason, const void** where) {
  Compiler compiler(ctx, fn);
  return compiler.Run(reason, where);
}

void CompiledFree(CompiledCode* code) { MemFree(code); }
