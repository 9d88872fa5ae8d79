#!/usr/bin/env python3
"""random_programs.py - random Vek programs run under the card walker and under the
compiled tier; any difference in standard output, standard error or exit code fails.

Usage: random_programs.py PROGRAM FIRST COUNT [--keep DIR]

Program number N is made from the seed N alone, so a failure is reproduced by running
that one number again. The programs mix every operator over ints, floats, bytes,
strings, arrays, structures and undefined values; every kind of statement, goto into
and out of loops included; calls with arguments by reference and by value ("="); line
breaks inside expressions; and run-time errors, which end a program early.
"""
import concurrent.futures
import os
import resource
import random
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
        self.loop_depth = 0
        self.functions = []
        self.counters = 0
        # One program in three also uses what only the walker runs yet (goto, switch,
        # array initializers), so most programs exercise compiled code.
        self.walker_only = self.r.randrange(3) == 0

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
            return "p.%s" % self.pick(["m", "n"])
        return "q[%s].%s" % (self.pick(["0", "1"]), self.pick(["m", "n"]))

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
            return "p.%s" % self.pick(["m", "n"])
        if k < 12:
            return "byte(%s)" % self.expr(depth + 1)
        if k < 13 and self.functions:
            return self.call(depth)
        if k < 14:
            return self.pick(["strlen(s)", "sqrt(%s)" % self.pick(["x", "4", "2.25", "y"]),
                              "float(%s)" % self.pick(["x", "1", "y"])])
        if k < 15:
            return "(%s)" % self.expr(depth + 1)
        return self.pick(SCALARS) + self.pick(["++", "--"])

    def call(self, depth):
        name, arity = self.pick(self.functions)
        args = []
        for _ in range(arity + (1 if self.chance(0.1) else 0) - (1 if arity and self.chance(0.1) else 0)):
            if self.chance(0.3):
                args.append(self.lvalue(depth + 1))
            elif self.chance(0.2):
                args.append("=" + self.pick(SCALARS))
            else:
                args.append(self.expr(depth + 1))
        return "%s(%s)" % (name, ", ".join(args))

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

    def show(self):
        v = self.pick(SCALARS + self.params + ["a[0]", "a[1]", "p.m", "s"])
        fmt = "%s" if v == "s" else self.pick(["%d", "%d", "%f", "%g"])
        return 'printf("%s=%s\\n", %s);' % (v, fmt, v)

    def counter(self):
        self.counters += 1
        return "k%d" % self.counters

    def block(self, depth, count=None):
        n = count if count is not None else self.r.randrange(1, 4)
        return "{ " + " ".join(self.stmt(depth + 1) for _ in range(n)) + " }"

    def stmt(self, depth=0):
        if depth > 3:
            return self.expr() + ";"
        k = self.r.randrange(22)
        if k < 6:
            return self.expr() + self.pick([";", ";", ";", ""]) + (" " if self.chance(0.5) else "\n  ")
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
        if k < 17 and not self.walker_only:
            return self.expr() + ";"
        if k < 16:
            return "switch (%s) { case 0: %s case 1: %s break; default: %s }" % (
                self.pick(["x & 3", "y", "i0", "'a'"]), self.stmt(depth + 1), self.stmt(depth + 1),
                self.stmt(depth + 1))
        if k < 17:
            return self.goto(depth)
        if k < 18 and self.loop_depth:
            return self.pick(["break;", "continue;", "if (%s) break;" % self.expr(),
                              "if (%s) continue;" % self.expr()])
        if k < 19:
            return "return %s;" % self.expr() if self.chance(0.2) else self.show()
        if k < 20:
            return self.block(depth)
        if k < 21:
            return "{ a[%s] = %s; v = a + %s; }" % (self.index(0), self.expr(), self.pick(["0", "1", "2"]))
        if not self.walker_only:
            return self.show()
        return "%s = {%s};" % (self.pick(["a", "w"]), ", ".join(self.pick(LITERALS[:8]) for _ in range(3)))

    def body(self, depth):
        return self.block(depth) if self.chance(0.5) else self.stmt(depth + 1)

    def loop_body(self, depth):
        self.loop_depth += 1
        b = self.body(depth)
        self.loop_depth -= 1
        return b

    def goto(self, depth):
        # A guarded backward jump, or a forward jump into or out of a loop.
        self.labels += 1
        label = "L%d" % self.labels
        c = self.counter()
        if self.chance(0.5):
            return "{ %s = 0; %s: %s if (%s++ < 2) goto %s; }" % (c, label, self.stmt(depth + 1), c, label)
        inner = self.counter()
        return "{ goto %s; for (%s = 0; %s < 2; %s++) { %s %s: %s } }" % (
            label, inner, inner, inner, self.stmt(depth + 1), label, self.show())

    def function(self, name, arity):
        self.params = ["p%d" % i for i in range(arity)]
        body = " ".join(self.stmt() for _ in range(self.r.randrange(2, 6)))
        tail = "return %s;" % self.expr() if self.chance(0.7) else ""
        return "%s(%s) { %s %s }" % (name, ", ".join(self.params), body, tail)

    def program(self):
        out = []
        names = ["f%d" % i for i in range(self.r.randrange(0, 3))]
        arities = [self.r.randrange(0, 3) for _ in names]
        # Each function may call the ones defined before it, never itself.
        for name, arity in zip(names, arities):
            out.append(self.function(name, arity))
            self.functions.append((name, arity))
        self.params = []
        setup = "x = 5; y = 2.5; z = byte(200); g = 0; h = -3; i0 = 1; s = \"text\"; t = \"abc\"; " \
                "a[0] = 1; a[3] = 4; p.m = 2; p.n = 0.5; q[1].m = 1;"
        main_body = " ".join(self.stmt() for _ in range(self.r.randrange(4, 10)))
        out.append("main() { %s %s %s return %s; }" % (
            setup, main_body, self.show(), self.pick(["0", "x & 255", "g", "1"])))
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
    keep = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--keep" else None
    failures = 0
    bounded = not sanitized(program)
    with tempfile.TemporaryDirectory(prefix="vek-random.") as work:
        def one(seed):
            text = Gen(seed).program()
            path = os.path.join(keep or work, "random%d.vek" % seed)
            with open(path, "w") as f:
                f.write(text)
            return seed, text, run(program, path, "walker", bounded), run(program, path, "compiled", bounded)

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for seed, text, walker, compiled in pool.map(one, range(first, first + count)):
                if walker == compiled:
                    continue
                failures += 1
                if failures > 5:
                    continue
                print("program %d differs:\n%s" % (seed, text))
                for what, w, c in zip(("stdout", "stderr", "exit code"), walker, compiled):
                    if w != c:
                        print("--- %s\nwalker:   %r\ncompiled: %r" % (what, w, c))
    print("%d programs from %d, %d differ" % (count, first, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
