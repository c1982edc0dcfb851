local rounds = tonumber(arg[1]) or 1
local i, s
for _ = 1, rounds do
    i, s = 0, 0
    while i < 50000000 do
        s = s + i % 7
        i = i + 1
    end
end
print(s)
