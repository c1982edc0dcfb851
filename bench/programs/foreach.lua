local rounds = tonumber(arg[1]) or 1
local sum
for _ = 1, rounds do
    local b = {}
    for i = 1, 1000000 do b[#b + 1] = i % 100 end
    sum = 0
    for _ = 1, 5 do
        for _, v in ipairs(b) do sum = sum + v end
    end
end
print(sum)
