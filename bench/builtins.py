from math import sqrt
s = "a string of some length"
n = 0; x = 0.0
for i in range(12000000):
    n += len(s); x += sqrt(i)
print("%d %.3f" % (n, x))
