d = "/tmp"
total = 0
with open(d + "/vek-bench-copy.src", "rb") as src, open(d + "/vek-bench-copy.dst", "wb") as dst:
    while True:
        block = src.read(65536)
        if not block:
            break
        dst.write(block)
        total += len(block)
print(total)
