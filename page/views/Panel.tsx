import type { ReactNode } from 'react';

interface PanelHeadingProps {
  eyebrow: string;
  title: string;
  /** For a panel that takes its accessible name from its title. */
  titleId?: string;
  /** What stands at the heading's other end: an icon, a legend, a few facts. */
  children?: ReactNode;
}

/** A panel's small overline and title, with what it shows at a glance beside them. */
export function PanelHeading({ eyebrow, title, titleId, children }: PanelHeadingProps) {
  return (
    <div className="panel-heading">
      <div>
        <p className="eyebrow">{eyebrow}</p>
        <h2 id={titleId}>{title}</h2>
      </div>
      {children}
    </div>
  );
}

/** One named figure of a panel's list. */
export function Fact({
  term,
  className,
  children,
}: {
  term: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div>
      <dt>{term}</dt>
      <dd className={className}>{children}</dd>
    </div>
  );
}
