// A render fault stays inside the panel it happens in: the panel shows a short
// message in its place and the rest of the window goes on working. React
// itself logs the fault to the console.
import { Component, type ReactNode } from "react";

/** What a failed panel shows, given the panel's name as the user knows it. */
export const panelFaultText = (panel: string) =>
  `${panel} could not be shown because of an error. The rest of the window still works.`;

interface Props {
  /** The panel's name, starting a sentence ("The calendar"). */
  panel: string;
  /** Classes of the message's box, so that it takes the panel's place in the layout. */
  className: string;
  children: ReactNode;
}

export class PanelBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className={`${this.props.className} text-sm text-gray-600`}>
        {panelFaultText(this.props.panel)}
      </div>
    );
  }
}
