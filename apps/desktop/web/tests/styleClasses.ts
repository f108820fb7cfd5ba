// Reads the class names the markup uses and the ones the style sheets style,
// from the sources, so that the two cannot drift apart unseen.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';

export type ClassUse = { name: string; files: string[] };

function sourceFiles(dir: string, pattern: RegExp): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(path, pattern));
    else if (pattern.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) found.push(path);
  }
  return found.sort();
}

const COMPARISONS = new Set([
  ts.SyntaxKind.EqualsEqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsEqualsToken,
  ts.SyntaxKind.EqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsToken,
]);

// Every word of the string pieces of an expression that can end up in a
// class list; compared values and call arguments other than class pieces do
// not. A template's piece that runs into a substitution is a prefix.
function classWords(node: ts.Node, words: Set<string>, prefixes: Set<string>): void {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
    for (const word of node.text.split(/\s+/)) if (word) words.add(word);
    return;
  }
  if (ts.isTemplateExpression(node)) {
    const pieces = [node.head.text, ...node.templateSpans.map((span) => span.literal.text)];
    pieces.forEach((piece, index) => {
      const parts = piece.split(/\s+/);
      parts.forEach((part, at) => {
        if (!part) return;
        const continuesSubstitution = at === 0 && index > 0;
        const runsIntoSubstitution = at === parts.length - 1 && index < pieces.length - 1;
        if (runsIntoSubstitution && !continuesSubstitution) prefixes.add(part);
        else if (!continuesSubstitution) words.add(part);
      });
    });
    for (const span of node.templateSpans) classWords(span.expression, words, prefixes);
    return;
  }
  if (ts.isBinaryExpression(node) && COMPARISONS.has(node.operatorToken.kind)) return;
  if (ts.isConditionalExpression(node)) {
    classWords(node.whenTrue, words, prefixes);
    classWords(node.whenFalse, words, prefixes);
    return;
  }
  // A list of classes joined into one; any other call's arguments are not
  // class pieces.
  if (ts.isCallExpression(node) && !/\.(join|filter|concat|trim)$/.test(node.expression.getText())) return;
  ts.forEachChild(node, (child) => classWords(child, words, prefixes));
}

const CLASS_KEY = /^(class|className)$/;

// The class names of the page's markup: React's className, the plain-element
// builders' "class" attribute, classList calls and variables that hold a
// class list (named so).
export function markupClasses(root: string): { used: Map<string, Set<string>>; prefixes: Set<string> } {
  const used = new Map<string, Set<string>>();
  const prefixes = new Set<string>();
  for (const file of sourceFiles(root, /\.tsx?$/)) {
    const name = relative(root, file);
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    const words = new Set<string>();
    const visit = (node: ts.Node) => {
      if (ts.isJsxAttribute(node) && CLASS_KEY.test(node.name.getText()) && node.initializer) {
        classWords(node.initializer, words, prefixes);
      } else if (ts.isPropertyAssignment(node) && CLASS_KEY.test(node.name.getText().replace(/['"]/g, ''))) {
        classWords(node.initializer, words, prefixes);
      } else if (ts.isVariableDeclaration(node) && /class(Name|es)?$/i.test(node.name.getText()) && node.initializer) {
        classWords(node.initializer, words, prefixes);
      } else if (ts.isCallExpression(node) && /classList\.(add|remove|toggle|contains)$/.test(node.expression.getText())) {
        for (const argument of node.arguments.slice(0, 1)) classWords(argument, words, prefixes);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
    for (const word of words) {
      if (!used.has(word)) used.set(word, new Set());
      used.get(word)!.add(name);
    }
  }
  return { used, prefixes };
}

// The classes each style sheet's selectors name.
export function styledClasses(root: string): Map<string, Set<string>> {
  const styled = new Map<string, Set<string>>();
  for (const file of sourceFiles(root, /\.css$/)) {
    const name = relative(root, file);
    const text = readFileSync(file, 'utf8')
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .replace(/url\([^)]*\)/g, '');
    for (const match of text.matchAll(/([^{};]+)\{/g)) {
      const selector = match[1]!.trim();
      if (selector.startsWith('@') || /^(from|to|\d+%)$/.test(selector)) continue;
      for (const found of selector.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) {
        if (!styled.has(found[1]!)) styled.set(found[1]!, new Set());
        styled.get(found[1]!)!.add(name);
      }
    }
  }
  return styled;
}
