document.getElementById("log")!.textContent = "self-test page";
