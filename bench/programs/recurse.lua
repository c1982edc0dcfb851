local rounds = tonumber(arg[1]) or 1
-- the last digits of the leaves of a binary tree of depth 19, numbered breadth first, summed depth first
local function sum_tree(node, depth)
    if depth == 0 then return node % 10 end
    local left = sum_tree(node * 2, depth - 1)
    local right = sum_tree(node * 2 + 1, depth - 1)
    return left + right
end

local total
for _ = 1, rounds do total = sum_tree(1, 19) end
print(total)
