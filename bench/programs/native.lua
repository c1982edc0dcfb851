local rounds = tonumber(arg[1]) or 1
-- distances from the middle of each run of 1000, capped at 300, summed
local total
for _ = 1, rounds do
    local i = 0
    total = 0
    while i < 1000000 do
        local d = math.abs(i % 1000 - 500)
        total = total + math.min(d, 300)
        i = i + 1
    end
end
print(total)
