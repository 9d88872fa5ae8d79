d = "/tmp"
n = 0
with open(d + "/vek-bench-lines.txt", "r") as f:
    while f.readline():
        n += 1
print(n)
