import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
# the last digits of the leaves of a binary tree of depth 19, numbered breadth first, summed depth first
def sum_tree(node, depth):
    if depth == 0:
        return node % 10
    left = sum_tree(node * 2, depth - 1)
    right = sum_tree(node * 2 + 1, depth - 1)
    return left + right

for _ in range(rounds):
    total = sum_tree(1, 19)
print(total)
