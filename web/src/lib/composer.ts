// The composer's rich text (paragraphs, emphasis, lists and mention chips) as Markdown.

interface NodeLike {
	nodeType: number;
	nodeName: string;
	textContent: string | null;
	childNodes: ArrayLike<NodeLike>;
	getAttribute?(name: string): string | null;
}

const TEXT = 3;
const ELEMENT = 1;

function inner(node: NodeLike): string {
	let out = '';
	for (let i = 0; i < node.childNodes.length; i++) out += toMarkdown(node.childNodes[i]);
	return out;
}

function wrap(mark: string, text: string): string {
	const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(text)!;
	return m[2] ? `${m[1]}${mark}${m[2]}${mark}${m[3]}` : text;
}

export function toMarkdown(node: NodeLike): string {
	if (node.nodeType === TEXT) return (node.textContent ?? '').replace(/\u00a0/g, ' ');
	if (node.nodeType !== ELEMENT) return '';
	const agent = node.getAttribute?.('data-agent');
	if (agent) return `<@${agent}>`;
	switch (node.nodeName) {
		case 'BR':
			return '\n';
		case 'B':
		case 'STRONG':
			return wrap('**', inner(node));
		case 'I':
		case 'EM':
			return wrap('_', inner(node));
		case 'UL':
		case 'OL': {
			let n = 0;
			let out = '';
			for (let i = 0; i < node.childNodes.length; i++) {
				const li = node.childNodes[i];
				if (li.nodeName !== 'LI') continue;
				n++;
				out += (node.nodeName === 'OL' ? `${n}. ` : '- ') + inner(li).replace(/\n+$/, '') + '\n';
			}
			return out;
		}
		case 'DIV':
		case 'P': {
			const body = inner(node);
			return body.endsWith('\n') ? body : body + '\n';
		}
		default:
			return inner(node);
	}
}

export function composerMarkdown(root: NodeLike): string {
	let out = '';
	for (let i = 0; i < root.childNodes.length; i++) {
		const child = root.childNodes[i];
		const md = toMarkdown(child);
		// A block after inline text starts on its own line.
		if ((child.nodeName === 'DIV' || child.nodeName === 'P' || child.nodeName === 'UL' || child.nodeName === 'OL') && out && !out.endsWith('\n')) out += '\n';
		out += md;
	}
	return out.replace(/\n+$/, '').replace(/^\n+/, '');
}
