local rounds = tonumber(arg[1]) or 1
local b
for _ = 1, rounds do
    local n = 12345
    b = {}
    for k = 1, 1000000 do
        n = (n * 75 + 74) % 65537
        b[k] = n
    end
    table.sort(b)
end
print(b[1], b[#b])
