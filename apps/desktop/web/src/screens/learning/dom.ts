// Small builders of plain document elements; texts always go in as text.
export function element<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  attributes: Record<string, string> = {},
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function button(doc: Document, text: string, attributes: Record<string, string> = {}): HTMLButtonElement {
  return element(doc, 'button', { type: 'button', ...attributes }, text);
}
