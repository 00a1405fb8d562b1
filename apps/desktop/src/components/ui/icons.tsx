import type { ReactNode, SVGProps } from "react";

// Line icons: 24 by 24, no fill, a 1.75 stroke in the current colour. Callers size them by class.

export type IconProps = SVGProps<SVGSVGElement>;

function lineIcon(name: string, body: ReactNode) {
  function Icon(props: IconProps) {
    return (
      <svg
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.75}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        {...props}
      >
        {body}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

export const IconMail = lineIcon(
  "IconMail",
  <>
    <rect x="3" y="5" width="18" height="14" rx="2" />
    <path d="m3 7 9 6 9-6" />
  </>,
);
export const IconAt = lineIcon(
  "IconAt",
  <>
    <circle cx="12" cy="12" r="4" />
    <path d="M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8" />
  </>,
);
export const IconTicket = lineIcon(
  "IconTicket",
  <>
    <path d="M3 8a2 2 0 0 0 0 4v4a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-4a2 2 0 0 1 0-4V6a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2z" />
    <path d="M14 5v2M14 11v2M14 17v2" />
  </>,
);
export const IconArrowRight = lineIcon("IconArrowRight", <path d="M5 12h14M13 6l6 6-6 6" />);
export const IconCheckCircle = lineIcon(
  "IconCheckCircle",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="m8 12 3 3 5-6" />
  </>,
);
export const IconAlert = lineIcon(
  "IconAlert",
  <>
    <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    <path d="M12 9v4M12 17h.01" />
  </>,
);
export const IconShieldCheck = lineIcon(
  "IconShieldCheck",
  <>
    <path d="M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6z" />
    <path d="m9 12 2 2 4-4" />
  </>,
);
export const IconLock = lineIcon(
  "IconLock",
  <>
    <rect x="4" y="11" width="16" height="10" rx="2" />
    <path d="M8 11V7a4 4 0 0 1 8 0v4" />
  </>,
);
export const IconRays = lineIcon(
  "IconRays",
  <path d="M12 2v4M12 18v4M2 12h4M18 12h4M4.9 4.9l2.8 2.8M16.3 16.3l2.8 2.8M4.9 19.1l2.8-2.8M16.3 7.7l2.8-2.8" />,
);
export const IconChat = lineIcon(
  "IconChat",
  <path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z" />,
);
export const IconUsers = lineIcon(
  "IconUsers",
  <>
    <circle cx="9" cy="8" r="3.5" />
    <path d="M2.5 20a6.5 6.5 0 0 1 13 0" />
    <path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6 6 0 0 1 3.5 6" />
  </>,
);
export const IconGear = lineIcon(
  "IconGear",
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </>,
);
export const IconSearch = lineIcon(
  "IconSearch",
  <>
    <circle cx="11" cy="11" r="7" />
    <path d="m20 20-3.5-3.5" />
  </>,
);
export const IconPlus = lineIcon("IconPlus", <path d="M12 5v14M5 12h14" />);
export const IconSignOut = lineIcon(
  "IconSignOut",
  <>
    <path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4" />
    <path d="M9 8l-4 4 4 4M5 12h10" />
  </>,
);
export const IconChevronDown = lineIcon("IconChevronDown", <path d="m6 9 6 6 6-6" />);
export const IconPencil = lineIcon(
  "IconPencil",
  <>
    <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
    <path d="m15 5 3 3" />
  </>,
);
export const IconTrash = lineIcon(
  "IconTrash",
  <>
    <path d="M4 7h16M10 11v6M14 11v6" />
    <path d="M6 7l1 13h10l1-13M9 7V4h6v3" />
  </>,
);
export const IconSmile = lineIcon(
  "IconSmile",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M8 14s1.5 2 4 2 4-2 4-2M9 9h.01M15 9h.01" />
  </>,
);
export const IconCopy = lineIcon(
  "IconCopy",
  <>
    <rect x="9" y="9" width="12" height="12" rx="2" />
    <path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" />
  </>,
);
export const IconPhone = lineIcon(
  "IconPhone",
  <path d="M22 16.9v3a2 2 0 0 1-2.2 2A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7c.1 1 .4 1.9.7 2.8a2 2 0 0 1-.5 2.1L8 9.9a16 16 0 0 0 6 6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.8.7a2 2 0 0 1 1.7 2z" />,
);
export const IconPhoneOff = lineIcon(
  "IconPhoneOff",
  <>
    <path d="M10.7 13.3a16 16 0 0 0 3.3 2.6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.8.7a2 2 0 0 1 1.7 2v3a2 2 0 0 1-2.2 2 19.8 19.8 0 0 1-8.6-3.1M5.2 13A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7c.1 1 .4 1.9.7 2.8a2 2 0 0 1-.5 2.1L8 9.9" />
    <path d="M22 2 2 22" />
  </>,
);
export const IconMic = lineIcon(
  "IconMic",
  <>
    <rect x="9" y="2" width="6" height="12" rx="3" />
    <path d="M5 11a7 7 0 0 0 14 0M12 18v4" />
  </>,
);
export const IconMicOff = lineIcon(
  "IconMicOff",
  <>
    <path d="M15 9.3V5a3 3 0 0 0-5.7-1.3M9 9v2a3 3 0 0 0 5.1 2.1" />
    <path d="M19 11a7 7 0 0 1-1.2 3.9M5 11a7 7 0 0 0 11.4 5.4M12 18v4M3 3l18 18" />
  </>,
);
export const IconInfo = lineIcon(
  "IconInfo",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5M12 8h.01" />
  </>,
);
export const IconX = lineIcon("IconX", <path d="M18 6 6 18M6 6l12 12" />);
export const IconScreenShare = lineIcon(
  "IconScreenShare",
  <>
    <rect x="2" y="4" width="20" height="13" rx="2" />
    <path d="M8 21h8M12 17v4M12 14V8M9 11l3-3 3 3" />
  </>,
);
export const IconScreenActive = lineIcon(
  "IconScreenActive",
  <>
    <rect x="2" y="4" width="20" height="13" rx="2" />
    <rect x="6" y="7.5" width="12" height="6" rx="1" fill="currentColor" />
    <path d="M8 21h8M12 17v4" />
  </>,
);
export const IconSun = lineIcon(
  "IconSun",
  <>
    <circle cx="12" cy="12" r="4" />
    <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
  </>,
);
export const IconMoon = lineIcon("IconMoon", <path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z" />);
export const IconGrid = lineIcon(
  "IconGrid",
  <>
    <rect x="3" y="3" width="7" height="7" rx="1" />
    <rect x="14" y="3" width="7" height="7" rx="1" />
    <rect x="3" y="14" width="7" height="7" rx="1" />
    <rect x="14" y="14" width="7" height="7" rx="1" />
  </>,
);
export const IconImage = lineIcon(
  "IconImage",
  <>
    <rect x="3" y="3" width="18" height="18" rx="2" />
    <circle cx="8.5" cy="8.5" r="1.5" />
    <path d="m21 15-5-5L5 21" />
  </>,
);
export const IconFile = lineIcon(
  "IconFile",
  <>
    <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" />
    <path d="M14 3v6h6" />
  </>,
);
export const IconChart = lineIcon("IconChart", <path d="M4 20h16M7 16v-5M12 16V6M17 16v-8" />);
export const IconSquareInSquare = lineIcon(
  "IconSquareInSquare",
  <>
    <rect x="3" y="3" width="18" height="18" rx="2" />
    <rect x="8" y="8" width="8" height="8" rx="1" />
  </>,
);
export const IconFullscreen = lineIcon(
  "IconFullscreen",
  <path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3" />,
);
export const IconVideo = lineIcon(
  "IconVideo",
  <>
    <rect x="2" y="6" width="14" height="12" rx="2" />
    <path d="m16 10 6-3v10l-6-3" />
  </>,
);
export const IconCrown = lineIcon("IconCrown", <path d="M3 7l4.5 4L12 4l4.5 7L21 7l-2 12H5z" />);
export const IconMusic = lineIcon(
  "IconMusic",
  <>
    <path d="M9 18V5l12-2v13" />
    <circle cx="6" cy="18" r="3" />
    <circle cx="18" cy="16" r="3" />
  </>,
);
export const IconArchive = lineIcon(
  "IconArchive",
  <>
    <rect x="2" y="3" width="20" height="5" rx="1" />
    <path d="M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8M10 12h4" />
  </>,
);
export const IconBell = lineIcon(
  "IconBell",
  <>
    <path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9" />
    <path d="M10.3 21a1.9 1.9 0 0 0 3.4 0" />
  </>,
);
export const IconBellOff = lineIcon(
  "IconBellOff",
  <>
    <path d="M8.7 3A6 6 0 0 1 18 8c0 2.8.5 4.6 1.1 5.9M17 17H3s3-2 3-9a6 6 0 0 1 .3-1.8" />
    <path d="M10.3 21a1.9 1.9 0 0 0 3.4 0M3 3l18 18" />
  </>,
);
export const IconMore = lineIcon("IconMore", <path d="M12 5h.01M12 12h.01M12 19h.01" />);
export const IconHeadphones = lineIcon(
  "IconHeadphones",
  <path d="M3 18v-6a9 9 0 0 1 18 0v6M21 19a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3a2 2 0 0 1 2-2h3zM3 19a2 2 0 0 0 2 2h1a2 2 0 0 0 2-2v-3a2 2 0 0 0-2-2H3z" />,
);
export const IconHeadphonesOff = lineIcon(
  "IconHeadphonesOff",
  <>
    <path d="M3 18v-6a9 9 0 0 1 14.3-7.3M20.4 8.4A9 9 0 0 1 21 12v6M21 19a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3M3 19a2 2 0 0 0 2 2h1a2 2 0 0 0 2-2v-3a2 2 0 0 0-2-2H3" />
    <path d="M3 3l18 18" />
  </>,
);
export const IconReply = lineIcon("IconReply", <path d="M9 14 4 9l5-5M4 9h10a6 6 0 0 1 6 6v5" />);
export const IconForward = lineIcon("IconForward", <path d="m15 14 5-5-5-5M20 9H10a6 6 0 0 0-6 6v5" />);
export const IconChevronUp = lineIcon("IconChevronUp", <path d="m18 15-6-6-6 6" />);
export const IconUserPlus = lineIcon(
  "IconUserPlus",
  <>
    <circle cx="9" cy="8" r="4" />
    <path d="M2 21a7 7 0 0 1 14 0M19 8v6M16 11h6" />
  </>,
);
export const IconPaperclip = lineIcon(
  "IconPaperclip",
  <path d="m21 11-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6L15 6.6" />,
);
export const IconSend = lineIcon(
  "IconSend",
  <>
    <path d="M22 2 11 13" />
    <path d="M22 2 15 22l-4-9-9-4z" />
  </>,
);
export const IconCheck = lineIcon("IconCheck", <path d="m5 12 5 5L20 7" />);
export const IconCheckDouble = lineIcon("IconCheckDouble", <path d="m2 12 5 5L17 7M12 16l1 1L23 7" />);
export const IconPhoneMissed = lineIcon(
  "IconPhoneMissed",
  <>
    <path d="M22 16.9v3a2 2 0 0 1-2.2 2A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7c.1 1 .4 1.9.7 2.8a2 2 0 0 1-.5 2.1L8 9.9a16 16 0 0 0 6 6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.8.7a2 2 0 0 1 1.7 2z" />
    <path d="m16 2 6 6M22 2l-6 6" />
  </>,
);
export const IconRefresh = lineIcon(
  "IconRefresh",
  <>
    <path d="M21 12a9 9 0 0 1-15.5 6.2L3 16" />
    <path d="M3 12a9 9 0 0 1 15.5-6.2L21 8" />
    <path d="M21 3v5h-5M3 21v-5h5" />
  </>,
);
