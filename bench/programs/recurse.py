# the last digits of the leaves of a binary tree of depth 19, numbered breadth first, summed depth first
def sum_tree(node, depth):
    if depth == 0:
        return node % 10
    left = sum_tree(node * 2, depth - 1)
    right = sum_tree(node * 2 + 1, depth - 1)
    return left + right

print(sum_tree(1, 19))
