local rounds = tonumber(arg[1]) or 1
local sum
for _ = 1, rounds do
    local b = {}
    for i = 1, 1000000 do table.insert(b, i % 1000) end
    sum = 0
    for i = 1, 1000000 do sum = sum + b[i] end
end
print(sum)
