// pairing.h - the state shared by the tokenizer and the bracket-pairing pass (internal to
// the front end).
//
// While the tokenizer lays cards, the pairing pass pairs brackets, resolves colons
// and commas, recognizes function definitions, cuts their chains out of the global
// chain and registers them. Both work on one TokenState; the card being made is
// always the blank card at the end of the chain being built.
#pragma once

#include "engine/card.h"

struct CallContext;
struct CardStore;
struct SourceReader;

// Open brackets of the global code or of the function definition being tokenized.
struct PairingFrame {
  int Blocks;
  int Calls;
  int Groups;
  int Indexes;
  int Conditionals;
  char* Name;            // owned copy
  CodeCard* FirstCard;   // the body's "{"; for the global code the chain's first card
  CodeCard* ResumeCard;  // function: the global card after which tokenizing resumes
};

struct TokenState {
  CallContext* Ctx;
  CardStore* Cards;
  SourceReader* Reader;
  CodeCard* First;    // first card of the global chain
  CodeCard* Current;  // blank card at the end of the chain being built
  PairingFrame Global;
  PairingFrame Function;
  PairingFrame* Frame;  // Global, or Function while a definition is open
  int CommentDepth;
  bool Success;
};

// The current card takes the kind; a new blank card follows it.
void EmitCard(TokenState* ts, int kind);
// An earlier card becomes the token (call names, labels): the blank card is freed and
// a new one is appended at the end of the chain.
void TakeOverCard(TokenState* ts, CodeCard* card, int kind);

void OpenGlobalFrame(TokenState* ts);
// At a "{": whether it opens a function definition.
bool OpensDefinition(TokenState* ts);
// Before the "{" card gets its kind: cuts the definition out of the global chain and
// checks its parameters (1401).
bool OpenFunctionFrame(TokenState* ts);
// Checks the frame's counters (1101) and registers its code; the frame is emptied.
bool CloseFrame(TokenState* ts, PairingFrame* frame);
// Frees the chain of a definition that never closed and resumes the global chain.
void DiscardFunctionFrame(TokenState* ts);

// Each completes the token being made.
bool CloseParenthesis(TokenState* ts);
bool CloseBracket(TokenState* ts);
bool CloseBrace(TokenState* ts);
bool ResolveColon(TokenState* ts);
