local s = 0
for i = 0, 2999999 do s = s + (i & 255) end
print(s)
