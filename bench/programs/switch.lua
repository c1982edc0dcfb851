local rounds = tonumber(arg[1]) or 1
local n
for _ = 1, rounds do
    n = 0
    for i = 1, 35000000 do
        local k = i % 4
        if k == 0 then n = n + 1
        elseif k == 1 then n = n + 2
        elseif k == 2 then n = n + 3
        elseif k == 3 then n = n + 4
        end
    end
end
print(n)
