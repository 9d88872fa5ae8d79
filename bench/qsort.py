# qsort.py - the Python twin of qsort.vek: the same 100,000 integers sorted with a
# comparison function written in Python.
import functools
import time

seed = 1


def rand():
    global seed
    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
    return (seed >> 16) & 0x7FFF


def compare(a, b):
    return a - b


def main():
    count = 100000
    data = [rand() * 32768 + rand() for _ in range(count)]
    start = time.perf_counter()
    data.sort(key=functools.cmp_to_key(compare))
    elapsed = time.perf_counter() - start
    assert all(data[i - 1] <= data[i] for i in range(1, count))
    print("sorted %d integers in %.2f s" % (count, elapsed))


main()
