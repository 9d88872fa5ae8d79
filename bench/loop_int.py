s = 0
for i in range(3000000):
    s += i & 255
print(s)
