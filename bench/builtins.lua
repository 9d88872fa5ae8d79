local s = "a string of some length"
local n, x = 0, 0.0
local sqrt = math.sqrt
for i = 0, 11999999 do n = n + string.len(s); x = x + sqrt(i) end
print(string.format("%d %.3f", n, x))
