import { describe, expect, it } from 'vitest';
import { descendantTree, type TreeNode } from '../src/state/processes';
import { activeProcess } from './fixtures';

function shape(node: TreeNode): string {
  const kids = node.children.map(shape).join(' ');
  return kids ? `${node.pid}(${kids})` : String(node.pid);
}

describe('descendantTree', () => {
  it('nests descendants under the parents the live list knows', () => {
    const known = [
      activeProcess(11, 'worker-a', { parent_pid: 10 }),
      activeProcess(12, 'worker-b', { parent_pid: 10 }),
      activeProcess(13, 'grandchild', { parent_pid: 11 }),
    ];
    const tree = descendantTree(10, 'root', [11, 12, 13], known);
    expect(shape(tree)).toBe('10(11(13) 12)');
    expect(tree.children[0]?.name).toBe('worker-a');
  });

  it('hangs descendants with unknown parents below the root', () => {
    expect(shape(descendantTree(10, 'root', [21, 22], []))).toBe('10(21 22)');
  });

  it('ends on parent loops and repeated ids', () => {
    const known = [
      activeProcess(31, 'a', { parent_pid: 32 }),
      activeProcess(32, 'b', { parent_pid: 31 }),
    ];
    const tree = descendantTree(30, 'root', [31, 32, 32], known);
    expect(shape(tree)).toBe('30(32(31))');
  });
});
