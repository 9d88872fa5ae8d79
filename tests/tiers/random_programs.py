#!/usr/bin/env python3
"""random_programs.py - random Vek programs run under the card walker and under the
compiled tier; any difference in standard output, standard error or exit code fails.

Usage: random_programs.py PROGRAM FIRST COUNT [--keep DIR] [--jobs N]

Program number N is made from the seed N alone, so a failure is reproduced by running
that one number again (--keep DIR leaves the programs there). The programs mix every
operator over ints, floats, bytes, strings, arrays, structures and undefined values;
every kind of statement: goto into and out of loops, blocks and switches, switch with
fall-through and defaults, break and continue inside switches; array initializers;
calls with arguments by reference and by value ("="), by name and through variables;
members; line breaks inside expressions; and run-time errors, which end a program
early. N programs run side by side (--jobs, 3 unless told).
"""
import concurrent.futures
import os
import resource
import random
import re
import subprocess
import sys
import tempfile

BINARY = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "<", "<=", ">", ">=", "==", "!=", "&&", "||"]
ASSIGN = ["=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="]
UNARY = ["-", "!", "~", "+"]
SCALARS = ["x", "y", "z", "g", "h"]
LITERALS = ["0", "1", "2", "3", "7", "-1", "255", "1000", "2147483647", "0x10", "017",
            "0.5", "2.0", "-1.25", "3.75", "1e3", "'a'", "'\\n'"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.labels = 0
        self.scopes = []  # "loop" or "switch", innermost last: what break and continue reach
        self.functions = []
        self.counters = 0
        self.used = []  # the counters of the function being made
        self.function_labels = []  # the labels of the function being made

    def pick(self, items):
        return self.r.choice(items)

    def chance(self, p):
        return self.r.random() < p

    def brk(self):
        # a line break inside an expression, now and then
        return "\n    " if self.chance(0.05) else " "

    def lvalue(self, depth):
        k = self.r.randrange(10)
        if k < 5:
            return self.pick(SCALARS + self.params)
        if k < 7:
            return "a[%s]" % self.index(depth)
        if k < 8:
            return "s[%s]" % self.pick(["0", "1", "2", "i0"])
        if k < 9:
            return "p.%s" % self.pick(["m", "n", "m", "n", "r.m", "fn"])
        return self.pick(["q[%s].%s" % (self.pick(["0", "1", "i0"]), self.pick(["m", "n"])), "q->n", "r"])

    def index(self, depth):
        if self.chance(0.6):
            return self.pick(["0", "1", "2", "3", "-1", "i0"])
        return self.expr(depth + 1)

    def atom(self, depth):
        k = self.r.randrange(16)
        if k < 4:
            return self.pick(LITERALS)
        if k < 8:
            return self.pick(SCALARS + self.params)
        if k < 9:
            return "a[%s]" % self.index(depth)
        if k < 10:
            return self.pick(["s", "t", "a", "\"str\"", "u", "a + 1", "s[1]", "w"])
        if k < 11:
            return self.pick(["p.m", "p.n", "q[1].m", "q->m", "p.m + q[1].m", "p.r.m", "p.r", "q[i0]", "r.m", "p"])
        if k < 12:
            return "byte(%s)" % self.expr(depth + 1)
        if k < 13 and self.functions:
            return self.call(depth) if self.chance(0.7) else self.call_value(depth)
        if k < 14:
            return self.pick(["strlen(s)", "sqrt(%s)" % self.pick(["x", "4", "2.25", "y"]),
                              "float(%s)" % self.pick(["x", "1", "y"])])
        if k < 15:
            return "(%s)" % self.expr(depth + 1)
        # A sign right after a postfix step begins a new operand ("x++ + 1" is "x++"
        # and then "+1"), which ends a parenthesis early: mostly kept apart.
        step = self.pick(SCALARS) + self.pick(["++", "--"])
        return "(%s)" % step if self.chance(0.8) else step

    def call(self, depth, name=None):
        fn, arity = self.pick(self.functions)
        name = name or fn
        args = []
        for _ in range(arity + (1 if self.chance(0.1) else 0) - (1 if arity and self.chance(0.1) else 0)):
            if self.chance(0.3):
                args.append(self.lvalue(depth + 1))
            elif self.chance(0.2):
                args.append("=" + self.pick(SCALARS))
            else:
                args.append(self.expr(depth + 1))
        if name != fn and args and args[0].startswith("("):
            # "(" right after the "(" of a call through a value calls through a value again
            args[0] = "0 + " + args[0]
        return "%s(%s)" % (name, ", ".join(args))

    def call_value(self, depth):
        # through a variable, an element or a member holding a function's name; now and
        # then a value that names no function or is no string
        k = self.r.randrange(10)
        if k < 4:
            return self.call(depth, "fv")
        if k < 6:
            return self.call(depth, "fa[%s]" % self.pick(["0", "1", "i0"]))
        if k < 8:
            return self.call(depth, "p.fn")
        return self.call(depth, self.pick(["x", "fu", "fv"]))

    def expr(self, depth=0):
        if depth > 3 or self.chance(0.3):
            return self.atom(depth)
        k = self.r.randrange(12)
        if k < 6:
            return "%s %s%s%s" % (self.expr(depth + 1), self.pick(BINARY), self.brk(), self.expr(depth + 1))
        if k < 7:
            return "%s%s" % (self.pick(UNARY), self.atom(depth + 1))
        if k < 8:
            return "%s ? %s : %s" % (self.expr(depth + 1), self.expr(depth + 1), self.expr(depth + 1))
        if k < 10:
            return "%s %s%s%s" % (self.lvalue(depth), self.pick(ASSIGN), self.brk(), self.expr(depth + 1))
        if k < 11:
            return "%s%s" % (self.pick(["++", "--"]), self.lvalue(depth))
        return "(%s, %s)" % (self.expr(depth + 1), self.expr(depth + 1))

    def statement_expr(self):
        e = self.expr()
        if e[0] in "+-" and e[:2] not in ("++", "--"):
            # after the ")" of a header a sign would be taken for a binary operator
            e = "0, " + e
        return e

    def show(self):
        v = self.pick(SCALARS + self.params + ["a[0]", "a[1]", "p.m", "s"])
        fmt = "%s" if v == "s" else self.pick(["%d", "%d", "%f", "%g"])
        return 'printf("%s=%s\\n", %s);' % (v, fmt, v)

    def counter(self):
        self.counters += 1
        return "k%d" % self.counters

    def initializer(self, depth):
        k = self.r.randrange(8)
        if k < 3:
            items = [self.pick(LITERALS[:10]) for _ in range(self.r.randrange(1, 5))]
        elif k < 5:
            # in parentheses, since a "?:" would take the commas after it
            items = ["(%s)" % self.expr(depth + 2) for _ in range(self.r.randrange(1, 4))]
        elif k < 6:
            items = ['"%s"' % self.pick(["ab", "", "xyz"]) for _ in range(self.r.randrange(1, 3))]
        elif k < 7:
            items = ["{%s}" % ", ".join(self.pick(LITERALS[:8]) for _ in range(self.r.randrange(1, 3)))
                     for _ in range(self.r.randrange(1, 3))]
        else:
            # elements whose dimensions or types disagree
            items = self.pick([["1", "{2}"], ["{1}", "2"], ["{1, 2}", "{{3}}"], ["s", "1"], ["u", "1"], ["1", "u"],
                               ["1", "s"], ["2.5", "s"], ["a", "a"], ["t", "s"]])
        return "{%s%s}" % (", ".join(items), "," if self.chance(0.1) else "")

    def cases(self, depth, value_kind):
        # the body of a switch: cases in any order, a default or two, falling through or
        # leaving with break
        self.scopes.append("switch")
        parts = []
        for _ in range(self.r.randrange(1, 5)):
            k = self.r.randrange(10)
            if k < 1:
                parts.append("default:")
            elif value_kind == "string" and k < 6:
                parts.append("case %s:" % self.pick(['"text"', '"abc"', "t", "s", '"x"']))
            elif k < 7:
                parts.append("case %s:" % self.pick(["0", "1", "2", "3", "'a'", "-1", "2.0", "0.5"]))
            elif k < 9:
                parts.append("case %s:" % self.pick(["x", "i0", "x - 4", "g", "h + 4", "f0(1)" if self.functions else "1",
                                                     "y", "k0++"]))
            else:
                parts.append("case %s:" % self.pick(["u", "s", "a", "1 / g"]))
            for _ in range(self.r.randrange(0, 3)):
                parts.append(self.stmt(depth + 1))
            if self.chance(0.4):
                parts.append("break;")
        if self.chance(0.1):
            parts.insert(0, self.show())
        self.scopes.pop()
        return "{ %s }" % " ".join(parts)

    def switch(self, depth):
        k = self.r.randrange(10)
        if k < 5:
            return "switch (%s) %s" % (self.pick(["x & 3", "i0", "x", "a[1]", "p.m", "g", "k0", "h + 3"]),
                                       self.cases(depth, "int"))
        if k < 6:
            return "switch (%s) %s" % (self.pick(["y", "z", "1.0 * i0", "byte(i0)"]), self.cases(depth, "int"))
        if k < 8:
            return "switch (%s) %s" % (self.pick(["s", "t", '"abc"']), self.cases(depth, "string"))
        if k < 9:
            return "switch (%s) %s" % (self.expr(1), self.cases(depth, "int"))
        return "switch (%s) %s" % (self.pick(["u", "a", "w"]), self.cases(depth, "int"))

    def block(self, depth, count=None):
        n = count if count is not None else self.r.randrange(1, 4)
        return "{ " + " ".join(self.stmt(depth + 1) for _ in range(n)) + " }"

    def stmt(self, depth=0):
        if depth > 3:
            return self.statement_expr() + ";"
        k = self.r.randrange(26)
        if k < 6:
            return self.statement_expr() + self.pick([";", ";", ";", ""]) + (" " if self.chance(0.5) else "\n  ")
        if k < 8:
            return self.show()
        if k < 10:
            s = "if (%s) %s" % (self.expr(), self.body(depth))
            if self.chance(0.5):
                s += " else %s" % self.body(depth)
            return s
        if k < 11:
            c = self.counter()
            return "{ %s = 0; while (%s++ < 3) %s }" % (c, c, self.loop_body(depth))
        if k < 12:
            c = self.counter()
            return "{ %s = 0; do %s while (%s++ < 2); }" % (c, self.loop_body(depth), c)
        if k < 14:
            c = self.counter()
            return "for (%s = 0; %s < 3; %s++) %s" % (c, c, c, self.loop_body(depth))
        if k < 15:
            c = self.counter()
            return "for (%s = 5; ; ) { if (%s-- <= 0) break; %s }" % (c, c, self.stmt(depth + 1))
        if k < 16:
            return self.switch(depth)
        if k < 17:
            return self.goto(depth)
        if k < 18 and self.scopes:
            jumps = ["break;", "if (%s) break;" % self.expr()]
            if "loop" in self.scopes:
                jumps += ["continue;", "if (%s) continue;" % self.expr()]
            return self.pick(jumps)
        if k < 19:
            return "return %s;" % self.expr() if self.chance(0.2) else self.show()
        if k < 20:
            return self.block(depth)
        if k < 21:
            return "{ a[%s] = %s; v = a + %s; }" % (self.index(0), self.expr(), self.pick(["0", "1", "2"]))
        if k < 23:
            target = self.pick(["w", "w", "b", "fa", "a"])
            form = self.pick(["%s = %s;", "%s = %s;", "v = %s = %s;", "e = (%s = %s)[1];"])
            return "{ %s%s }" % (form % (target, self.initializer(0)), " " + self.show() if self.chance(0.3) else "")
        if k < 24 and self.functions:
            return "{ fv = \"%s\"; %s; }" % (self.pick(self.functions)[0], self.call_value(0))
        if k < 25:
            return self.goto(depth)
        return self.switch(depth)

    def body(self, depth):
        return self.block(depth) if self.chance(0.5) else self.stmt(depth + 1)

    def loop_body(self, depth):
        self.scopes.append("loop")
        b = self.body(depth)
        self.scopes.pop()
        return b

    def label(self):
        # now and then a name used before: the jump goes to the first label of that name,
        # which may lie before it
        if self.function_labels and self.chance(0.1):
            return self.pick(self.function_labels), True
        self.labels += 1
        name = self.pick(["L%d", "l%d", "Label_%d"]) % self.labels
        self.function_labels.append(name)
        return name, False

    def goto(self, depth):
        label, again = self.label()
        text = self.jumps(depth, label)
        if again:
            # a jump that may go backward is bounded like the backward ones
            text = re.sub(r"\bgoto %s;" % label, "if (gc++ < 20) goto %s;" % label, text)
        return text

    def jumps(self, depth, label):
        # Backward jumps are bounded by gc, which nothing resets; forward ones go into
        # and out of loops, blocks, branches and switches. Counters start at 0 with the
        # function, so a loop entered by a jump has its counter.
        c = self.counter()
        s = lambda: self.stmt(depth + 1)
        guard = "if (gc++ < 20) goto %s;" % label
        k = self.r.randrange(13)
        if k < 2:
            return "{ %s = 0; %s: %s if (%s++ < 2) %s }" % (c, label, s(), c, guard)
        if k < 5:
            self.scopes.append("loop")
            body = "{ %s %s: %s }" % (s(), label, self.show() if k < 3 else s())
            self.scopes.pop()
            if k < 3:
                return "{ goto %s; for (%s = 0; %s < 2; %s++) %s }" % (label, c, c, c, body)
            if k < 4:
                return "{ goto %s; while (%s++ < 3) %s }" % (label, c, body)
            return "{ goto %s; do %s while (%s++ < 2); }" % (label, body, c)
        if k < 6:
            self.scopes.append("loop")
            body = "{ %s if (%s) goto %s; %s }" % (s(), self.expr(), label, s())
            self.scopes.pop()
            return "{ for (%s = 0; %s < 4; %s++) %s %s: %s }" % (c, c, c, body, label, self.show())
        if k < 7:
            self.scopes.append("switch")
            cases = "{ case 0: %s %s: %s case 1: %s break; default: %s }" % (s(), label, s(), s(), s())
            self.scopes.pop()
            return "{ goto %s; switch (%s) %s }" % (label, self.pick(["x & 3", "i0", "s"]), cases)
        if k < 8:
            self.scopes.append("loop")
            self.scopes.append("switch")
            cases = "{ case 1: goto %s; case 2: %s continue; default: %s }" % (label, s(), s())
            self.scopes.pop()
            self.scopes.pop()
            return "{ for (%s = 0; %s < 4; %s++) switch (%s) %s %s: %s }" % (c, c, c, c, cases, label, self.show())
        if k < 9:
            return "{ goto %s; if (%s) %s else { %s %s: %s } }" % (label, self.expr(), s(), s(), label, s())
        if k < 10:
            return "{ goto %s; { %s %s: %s } }" % (label, s(), label, s())
        if k < 11:
            # backward out of a nested loop to a label before it
            self.scopes.append("loop")
            inner = "{ %s if (%s) %s }" % (s(), self.expr(), guard)
            self.scopes.pop()
            return "{ %s: %s for (%s = 0; %s < 3; %s++) %s }" % (label, s(), c, c, c, inner)
        if k < 12:
            return "{ if (%s) goto %s; %s %s: %s }" % (self.expr(), label, s(), label, s())
        # a label that is nowhere: 1405 ends the program
        if self.chance(0.2):
            return "goto %s;" % self.pick(["nowhere", "L0"])
        return "{ goto %s; %s %s: ; }" % (label, s(), label)


    def function(self, name, arity):
        self.params = ["p%d" % i for i in range(arity)]
        self.function_labels = []
        body = " ".join(self.stmt() for _ in range(self.r.randrange(2, 6)))
        tail = "return %s;" % self.expr() if self.chance(0.7) else ""
        return "%s(%s) { %s %s %s }" % (name, ", ".join(self.params), self.counters_start(), body, tail)

    # A function that only reads its parameters as numbers: operands, conditions, the
    # arguments of other calls and of built-ins, now and then an interpretation that
    # writes one of them by name.
    def numeric(self, depth=0):
        k = self.r.randrange(10)
        if depth > 2 or k < 3:
            return self.pick(self.params + ["1", "2", "0.5", "7", "-3", "byte(9)"])
        if k < 7:
            op = self.pick(["+", "-", "*", "/", "%", "<", ">=", "==", "!=", "&&", "||"])
            return "(%s %s %s)" % (self.numeric(depth + 1), op, self.numeric(depth + 1))
        if k < 8:
            return "-%s" % self.numeric(depth + 1)
        if k < 9 and self.functions:
            fn, arity = self.pick(self.functions)
            return "%s(%s)" % (fn, ", ".join(self.numeric(depth + 1) for _ in range(arity)))
        return "sqrt(%s * %s)" % ((self.numeric(depth + 1),) * 2)

    def numeric_function(self, name, arity):
        self.params = ["p%d" % i for i in range(arity)]
        parts = []
        if self.params and self.chance(0.3):
            p = self.pick(self.params)
            parts.append('Interpret("%s = %s + 1;", INTERP_TEXT);' % (p, p))
        for _ in range(self.r.randrange(1, 3)):
            parts.append("if (%s) return %s;" % (self.numeric(), self.numeric()))
        return "%s(%s) { %s return %s; }" % (name, ", ".join(self.params), " ".join(parts), self.numeric())

    def counters_start(self):
        return "gc = 0; k0 = 0; " + " ".join("k%d = 0;" % i for i in range(self.first_counter, self.counters + 1))

    def program(self):
        out = []
        names = ["f%d" % i for i in range(self.r.randrange(0, 3))]
        numeric = []
        arities = [self.r.randrange(0, 3) for _ in names]
        # Each function may call the ones defined before it, never itself.
        for name, arity in zip(names, arities):
            self.first_counter = self.counters + 1
            if self.chance(0.4):
                out.append(self.numeric_function(name, arity))
                numeric.append((name, arity))
            else:
                out.append(self.function(name, arity))
            self.functions.append((name, arity))
        self.params = []
        self.function_labels = []
        self.first_counter = self.counters + 1
        setup = "x = 5; y = 2.5; z = byte(200); g = 0; h = -3; i0 = 1; s = \"text\"; t = \"abc\"; " \
                "a[0] = 1; a[3] = 4; p.m = 2; p.n = 0.5; p.r.m = 4; q[1].m = 1; q[0].m = 3; r = p;"
        if self.functions:
            names = [n for n, _ in self.functions]
            setup += ' fv = "%s"; fa[0] = "%s"; fa[1] = "%s"; p.fn = "%s"; fu = "nofunction";' % (
                self.pick(names), self.pick(names), self.pick(names), self.pick(names))
        main_body = " ".join(self.stmt() for _ in range(self.r.randrange(4, 10)))
        # The numeric functions run with numbers, before or after the rest.
        sums = " ".join('printf("%%g\\n", %s(%s));' % (fn, ", ".join(
            self.pick(["x", "y", "z", "h", "i0", "3", "0.25", "byte(5)"]) for _ in range(arity))) for fn, arity in numeric)
        main_body = sums + " " + main_body if self.chance(0.5) else main_body + " " + sums
        out.append("main() { %s %s %s %s return %s; }" % (
            self.counters_start(), setup, main_body, self.show(), self.pick(["0", "x & 255", "g", "1"])))
        return "\n".join(out) + "\n"


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (2000000000, 2000000000))


def sanitized(program):
    # A sanitizer build reserves terabytes of shadow memory at start, which an address-space
    # limit refuses; there the memory limit alone bounds the programs.
    with open(program, "rb") as f:
        return b"libasan.so" in f.read()


def run(program, path, tier, bounded=True):
    env = dict(os.environ, VEK_TIER=tier, VEK_MEMORY_LIMIT="200000000")
    try:
        p = subprocess.run([program, path], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                           preexec_fn=limit if bounded else None)
        return p.stdout, p.stderr, p.returncode
    except subprocess.TimeoutExpired:
        return b"", b"", "timeout"


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    first, count = int(sys.argv[2]), int(sys.argv[3])
    options = dict(zip(sys.argv[4::2], sys.argv[5::2]))
    keep = options.get("--keep")
    jobs = int(options.get("--jobs", "3"))
    failures = 0
    timeouts = 0  # programs that ran out of time under both tiers, which compare equal
    bounded = not sanitized(program)
    with tempfile.TemporaryDirectory(prefix="vek-random.") as work:
        def one(seed):
            text = Gen(seed).program()
            path = os.path.join(keep or work, "random%d.vek" % seed)
            with open(path, "w") as f:
                f.write(text)
            return seed, text, run(program, path, "walker", bounded), run(program, path, "compiled", bounded)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for seed, text, walker, compiled in pool.map(one, range(first, first + count)):
                if walker == compiled:
                    timeouts += walker[2] == "timeout"
                    continue
                failures += 1
                if failures > 5:
                    continue
                print("program %d differs:\n%s" % (seed, text))
                for what, w, c in zip(("stdout", "stderr", "exit code"), walker, compiled):
                    if w != c:
                        print("--- %s\nwalker:   %r\ncompiled: %r" % (what, w, c))
    print("%d programs from %d, %d differ, %d ran out of time under both tiers" % (count, first, failures, timeouts))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
