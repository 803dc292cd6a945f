// Resource ids of QuandixHandler.dll.
#pragma once

#define IDR_FILETYPEHANDLER 101
